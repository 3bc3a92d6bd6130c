#include "launch/launch.h"

#include <chrono>
#include <string>
#include <thread>

#include "config/config.h"
#include "launch/endpoints.h"
#include "launch/probe.h"
#include "shell/diagnostics.h"
#include "shell/thread.h"
#include "windows/windows.h"

namespace cinderhold::launch {
namespace {

// Benchmark builds only (CINDERHOLD_BENCH_TRACE): one line per event with the steady clock
// (CLOCK_MONOTONIC) in nanoseconds, read by tools/bench. Normal builds write nothing here.
void bench_mark([[maybe_unused]] const char* event) {
#ifdef CINDERHOLD_BENCH_TRACE
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  shell::report(shell::format_message(
      "bench-trace {} {}",
      {event, std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count())}));
#endif
}

void carry_out(const shell::App& app, LaunchOutcome outcome) {
  switch (outcome) {
    case LaunchOutcome::Game:
      bench_mark("reveal");
      windows::reveal_game_window(app);
      return;
    case LaunchOutcome::Update:
      bench_mark("update");
      windows::navigate_splash(app, "status.html?state=update");
      return;
    case LaunchOutcome::Maintenance:
      bench_mark("maintenance");
      windows::navigate_splash(app, "status.html?state=maintenance");
      return;
  }
}

std::shared_ptr<Launch> launch_state(const shell::App& app) {
  auto launch = app.state<Launch>();
  if (!launch) shell::fatal("the launch state is not registered");
  return launch;
}

void on_game_page_load(shell::App& app, const std::string&, shell::PageLoad stage) {
  if (stage != shell::PageLoad::Finished) return;
  launch_state(app)->mark_game_ready(app);
}

}  // namespace

std::optional<LaunchOutcome> Launch::take_action_locked() {
  if (settled_ || !outcome_ || !intro_finished_) return std::nullopt;
  if (*outcome_ == LaunchOutcome::Game && !game_ready_) return std::nullopt;
  settled_ = true;
  return outcome_;
}

void Launch::update_and_settle(const shell::App& app, bool Launch::*fact,
                               std::optional<LaunchOutcome> outcome) {
  std::optional<LaunchOutcome> action;
  {
    std::lock_guard guard(lock_);
    if (fact != nullptr) this->*fact = true;
    if (outcome) outcome_ = outcome;
    action = take_action_locked();
  }
  // The action touches windows: never under the lock.
  if (action) carry_out(app, *action);
}

void Launch::record_outcome(const shell::App& app, LaunchOutcome outcome) {
  bench_mark("outcome");
  update_and_settle(app, nullptr, outcome);
}

void Launch::record_window_failure(const shell::App& app) {
  record_outcome(app, LaunchOutcome::Maintenance);
}

void Launch::mark_game_ready(const shell::App& app) {
  bench_mark("game-ready");
  update_and_settle(app, &Launch::game_ready_, std::nullopt);
}

void Launch::mark_intro_finished(const shell::App& app) {
  bench_mark("intro-finished");
  update_and_settle(app, &Launch::intro_finished_, std::nullopt);
}

void run_launch_check(shell::App app) {
  bench_mark("probe-start");
  const url::Url game_address = resolve_game_address();
  const LaunchOutcome outcome =
      probe(config::kWebsiteRoot, game_address.href(), launcher_probe_options());
  conclude_launch_check(app, outcome, game_address);
}

void conclude_launch_check(const shell::App& app, LaunchOutcome outcome,
                           const url::Url& game_address) {
  auto launch = launch_state(app);
  if (outcome != LaunchOutcome::Game) {
    launch->record_outcome(app, outcome);
    return;
  }
  shell::Status created = windows::create_game_window(app, game_address, on_game_page_load);
  if (!created) {
    shell::report(shell::format_message("game window failed: {}", {created.message()}));
    launch->record_window_failure(app);
    return;
  }
  launch->record_outcome(app, LaunchOutcome::Game);
}

void start_launch_grace(const shell::App& app) {
  start_launch_grace(app, kGracePeriod);
}

void start_launch_grace(const shell::App& app, std::chrono::milliseconds delay) {
  // A grace thread that cannot start is ignored: the page-load hook alone then reveals the game.
  (void)shell::start_detached_thread("launch-grace", [app, delay] {
    std::this_thread::sleep_for(delay);
    launch_state(app)->mark_game_ready(app);
  });
}

void open_download(const shell::App& app) {
  // The status page stays as it is whether or not the browser opened.
  (void)app.open_link(config::kDownloadPage);
}

void retry_launch(const shell::App& app) {
  app.restart();
}

}  // namespace cinderhold::launch
