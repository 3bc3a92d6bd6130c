// The launch gate: the probe of the two hosts, the shared `Launch` state that carries out the
// outcome exactly once, and the operations behind the status page's commands.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

#include "launch/outcome.h"
#include "shell/app.h"
#include "shell/window_settings.h"
#include "url/url.h"

namespace cinderhold::launch {

// How long after the end of the intro the game is shown even if its page is still loading.
inline constexpr std::chrono::seconds kGracePeriod{8};

// Shared state, registered once. One leaf lock guards the record; the action runs after unlocking.
class Launch {
 public:
  void record_outcome(const shell::App& app, LaunchOutcome outcome);
  void record_window_failure(const shell::App& app);
  void mark_game_ready(const shell::App& app);
  void mark_intro_finished(const shell::App& app);
  // The game page could not be loaded, or its process ended for good, or its host answered as the
  // probe would judge `judged` (`Update` or `Maintenance`): before the game has been revealed this
  // turns a `Game` outcome into `judged`, now or when it arrives. Answers false when the game was
  // already revealed (nothing changes then).
  bool record_game_page_failure(const shell::App& app,
                                LaunchOutcome judged = LaunchOutcome::Maintenance);

 private:
  // With the lock held: whether everything has arrived, and if so the outcome to carry out, once.
  std::optional<LaunchOutcome> take_action_locked();
  // Under the lock: sets the fact (a member flag) and/or the outcome, then decides; the action, if
  // any, runs after unlocking.
  void update_and_settle(const shell::App& app, bool Launch::*fact,
                         std::optional<LaunchOutcome> outcome);

  std::mutex lock_;
  std::optional<LaunchOutcome> outcome_;
  bool intro_finished_ = false;
  bool game_ready_ = false;
  bool game_page_failed_ = false;
  bool game_page_outdated_ = false;
  bool settled_ = false;
};

// How a failed load of the game page counts, judged as the probe judges the game host's answer:
// an error status by its number (426 `Update`, 5xx `Maintenance`, any other `Game`: the page
// shows the host's answer), credentials asked for `Game`, no answer at all `Maintenance`.
LaunchOutcome judge_game_page_failure(const shell::LoadFailure& failure);

// The game window's hooks for its page's loads, failed loads and ended processes. An ended process
// reloads the game page as shell::ProcessEnds allows; once it does not, the maintenance page shows.
shell::PageLoadHook game_page_load_hook();
shell::LoadFailedHook game_load_failed_hook();
shell::ProcessEndedHook game_process_ended_hook();

// Body of the thread "launch-check".
void run_launch_check(shell::App app);
// The part of the launch check after the probe: for `Game` creates the game window, then records
// the outcome (or the window's failure).
void conclude_launch_check(const shell::App& app, LaunchOutcome outcome,
                           const url::Url& game_address);
// Starts one "launch-grace" thread: 8 s, then mark_game_ready. A failure to start is ignored.
void start_launch_grace(const shell::App& app);
// The same with another wait.
void start_launch_grace(const shell::App& app, std::chrono::milliseconds delay);
// Opens the download page in the system browser; failures are ignored.
void open_download(const shell::App& app);
// Restarts the launcher process: it ends at once, or once the current event has been handled.
void retry_launch(const shell::App& app);

}  // namespace cinderhold::launch
