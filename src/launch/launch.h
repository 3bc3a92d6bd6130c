// The launch gate: the probe of the two hosts, the shared `Launch` state that carries out the
// outcome exactly once, and the operations behind the status page's commands.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "shell/app.h"

namespace cinderhold::launch {

enum class LaunchOutcome { Game, Update, Maintenance };

// Shared state, registered once. One leaf lock guards the record; the action runs after unlocking.
class Launch {
 public:
  void record_outcome(const shell::App& app, LaunchOutcome outcome);
  void record_window_failure(const shell::App& app);
  void mark_game_ready(const shell::App& app);
  void mark_intro_finished(const shell::App& app);

 private:
  // ... fields: outcome, intro_finished, game_ready, settled under `lock_`
  std::mutex lock_;
};

// Body of the thread "launch-check".
void run_launch_check(shell::App app);
// Starts one "launch-grace" thread: 8 s, then mark_game_ready. A failure to start is ignored.
void start_launch_grace(const shell::App& app);
// Opens the download page in the system browser; failures are ignored.
void open_download(const shell::App& app);
// Restarts the launcher process; never returns.
[[noreturn]] void retry_launch(const shell::App& app);

}  // namespace cinderhold::launch
