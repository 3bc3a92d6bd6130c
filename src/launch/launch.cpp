#include "launch/launch.h"

#include <chrono>
#include <string>
#include <thread>

#include "base/diagnostics.h"
#include "base/thread.h"
#include "config/config.h"
#include "launch/endpoints.h"
#include "launch/probe.h"
#include "screens/screens.h"
#include "shell/process_ends.h"

namespace cinderhold::launch {
namespace {

// Benchmark builds only (CINDERHOLD_BENCH_TRACE): one line per event with the steady clock
// (CLOCK_MONOTONIC) in nanoseconds, read by tools/bench. Normal builds write nothing here.
void bench_mark([[maybe_unused]] const char* event) {
#ifdef CINDERHOLD_BENCH_TRACE
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  base::report(base::format_message(
      "bench-trace {} {}",
      {event, std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count())}));
#endif
}

constexpr std::string_view kMaintenancePage = "status.html?state=maintenance";
constexpr std::string_view kUpdatePage = "status.html?state=update";

void carry_out(const shell::App& app, LaunchOutcome outcome) {
  switch (outcome) {
    case LaunchOutcome::Game:
      bench_mark("reveal");
      screens::reveal_game_window(app);
      return;
    case LaunchOutcome::Update:
      bench_mark("update");
      screens::navigate_splash(app, kUpdatePage);
      // A game window whose page asked for an update is never shown either.
      screens::close_game_window(app);
      return;
    case LaunchOutcome::Maintenance:
      bench_mark("maintenance");
      screens::navigate_splash(app, kMaintenancePage);
      // A game window whose page failed is never shown; without it the process ends with the
      // splash window.
      screens::close_game_window(app);
      return;
  }
}

std::shared_ptr<Launch> launch_state(const shell::App& app) {
  auto launch = app.state<Launch>();
  if (!launch) base::fatal("the launch state is not registered");
  return launch;
}

}  // namespace

std::optional<LaunchOutcome> Launch::take_action_locked() {
  if (settled_ || !outcome_ || !intro_finished_) return std::nullopt;
  LaunchOutcome outcome = *outcome_;
  // A game page answered 426 is a launcher too old for the game; a game page that failed is a
  // game host that did not answer.
  if (outcome == LaunchOutcome::Game && game_page_outdated_) outcome = LaunchOutcome::Update;
  if (outcome == LaunchOutcome::Game && game_page_failed_) outcome = LaunchOutcome::Maintenance;
  if (outcome == LaunchOutcome::Game && !game_ready_) return std::nullopt;
  settled_ = true;
  return outcome;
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

bool Launch::record_game_page_failure(const shell::App& app, LaunchOutcome judged) {
  std::optional<LaunchOutcome> action;
  {
    std::lock_guard guard(lock_);
    if (settled_ && outcome_ == LaunchOutcome::Game && !game_page_failed_ && !game_page_outdated_) {
      return false;
    }
    (judged == LaunchOutcome::Update ? game_page_outdated_ : game_page_failed_) = true;
    action = take_action_locked();
  }
  if (action) carry_out(app, *action);
  return true;
}

shell::PageLoadHook game_page_load_hook() {
  return [](shell::App& app, const std::string&, shell::PageLoad stage) {
    if (stage != shell::PageLoad::Finished) return;
    launch_state(app)->mark_game_ready(app);
  };
}

LaunchOutcome judge_game_page_failure(const shell::LoadFailure& failure) {
  // A host that asked for credentials did answer: the page shows its answer like any other.
  if (failure.credentials_required) return LaunchOutcome::Game;
  if (failure.http_status == 0) return LaunchOutcome::Maintenance;
  return decide_outcome(ProbeAnswer{}, ProbeAnswer{failure.http_status, {}});
}

shell::LoadFailedHook game_load_failed_hook() {
  return [](shell::App& app, const shell::LoadFailure& failure) {
    const std::string& address = failure.address;
    const std::string& reason = failure.reason;
    const LaunchOutcome judged = judge_game_page_failure(failure);
    if (judged == LaunchOutcome::Game) {
      base::report(
          base::format_message("game page loaded with trouble: {}: {}", {address, reason}));
      return;
    }
    if (launch_state(app)->record_game_page_failure(app, judged)) {
      base::report(base::format_message("game page failed to load: {}: {}", {address, reason}));
      return;
    }
    // Revealed (the grace period ran out, or the page was reloaded).
    if (judged == LaunchOutcome::Update) {
      base::report(base::format_message("game page failed to load: {}: {}: showing the update page",
                                        {address, reason}));
      screens::replace_game_window(app, kUpdatePage);
      return;
    }
    // A server error, or a failure that left nothing to show.
    if (failure.http_status != 0 || !failure.page_shown) {
      base::report(base::format_message(
          "game page failed to load: {}: {}: showing the maintenance page", {address, reason}));
      screens::replace_game_window(app, kMaintenancePage);
      return;
    }
    base::report(base::format_message("game window kept its page: loading {} failed: {}",
                                      {address, reason}));
  };
}

shell::ProcessEndedHook game_process_ended_hook() {
  auto ends = std::make_shared<shell::ProcessEnds>();
  return [ends](shell::App& app, const std::string& reason) {
    if (ends->reload_after_end(std::chrono::steady_clock::now())) {
      base::report(
          base::format_message("game window's web process {}: reloading the game page", {reason}));
      return true;
    }
    base::report(base::format_message(
        "game window's web process {} again within a minute: showing the maintenance page",
        {reason}));
    // Before the reveal the launch gate shows the page; after it the game window gives way to it.
    if (!launch_state(app)->record_game_page_failure(app)) {
      screens::replace_game_window(app, kMaintenancePage);
    }
    return false;
  };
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
  base::Status created = screens::create_game_window(
      app, game_address,
      {game_page_load_hook(), game_load_failed_hook(), game_process_ended_hook()});
  if (!created) {
    base::report(base::format_message("game window failed: {}", {created.message()}));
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
  (void)base::start_detached_thread("launch-grace", [app, delay] {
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
