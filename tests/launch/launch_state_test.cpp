/*
 * Drives the launch decision step by step against a fake shell and checks what the player would
 * see. Events reach the Launch directly or through the hooks and free functions that are given
 * only the application handle, and the results are read back from the shell's log and its windows.
 * Before the reveal the splash window exists and is sent to a status page by script; the reveal
 * closes it, so a later failure has to open a new one. The last tests cover the grace period, the
 * download and retry commands and the game's address.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "launch/endpoints.h"
#include "launch/launch.h"
#include "support/fake_shell.h"

namespace cinderhold::launch {
namespace {

using cinderhold::testing::FakeApp;

// What the player saw, read from the shell's log: "reveal", "update" or "maintenance", in order.
std::vector<std::string> actions(const FakeApp& fake) {
  // Keeps one entry per matching log line, so an action carried out twice shows up twice. A status
  // page opened as the start address of a new window is not a script line and does not appear
  // here; tests for that case look at the window's settings.
  std::vector<std::string> seen;
  for (const std::string& line : fake.shell->log()) {
    if (line == "show game") seen.push_back("reveal");
    if (line.starts_with("script splash") &&
        line.find("status.html?state=update") != std::string::npos)
      seen.push_back("update");
    if (line.starts_with("script splash") &&
        line.find("status.html?state=maintenance") != std::string::npos)
      seen.push_back("maintenance");
  }
  return seen;
}

// Gives each test a fresh application with a visible splash window. The Launch is registered with
// the application's states, so that functions which receive only the handle act on the same object
// as the direct calls.
struct LaunchFixture {
  LaunchFixture() {
    fake.states->manage(launch);
    fake.shell->add_window("splash", true);
  }
  FakeApp fake;
  std::shared_ptr<Launch> launch = std::make_shared<Launch>();
};

enum class Event { Outcome, IntroFinished, GameReady };

TEST(LaunchState, CarriesOutTheOutcomeOnceWhateverTheOrderOfEvents) {
  struct Kind {
    const char* name;
    std::optional<LaunchOutcome> outcome;  // absent: the game window failed
    std::string action;
    // Only the reveal has to wait for the game page; a status page is due without it.
    bool needs_ready;
  };
  const Kind kinds[] = {{"game", LaunchOutcome::Game, "reveal", true},
                        {"update", LaunchOutcome::Update, "update", false},
                        {"maintenance", LaunchOutcome::Maintenance, "maintenance", false},
                        {"window failure", std::nullopt, "maintenance", false}};

  for (const Kind& kind : kinds) {
    // next_permutation visits all 3! = 6 orders only when it starts from the sorted one, so this
    // list has to follow the order of the enumerators.
    std::array<Event, 3> order = {Event::Outcome, Event::IntroFinished, Event::GameReady};
    do {
      LaunchFixture f;
      // A reveal needs a window to show. The other kinds run without one.
      if (kind.outcome == LaunchOutcome::Game) f.fake.shell->add_window("game", false);
      bool outcome = false, intro = false, ready = false;
      for (std::size_t step = 0; step < order.size(); ++step) {
        SCOPED_TRACE(::testing::Message() << kind.name << ", step " << step << " of order "
                                          << int(order[0]) << int(order[1]) << int(order[2]));
        switch (order[step]) {
          case Event::Outcome:
            outcome = true;
            if (kind.outcome) {
              f.launch->record_outcome(f.fake.app, *kind.outcome);
            } else {
              f.launch->record_window_failure(f.fake.app);
            }
            break;
          case Event::IntroFinished:
            intro = true;
            f.launch->mark_intro_finished(f.fake.app);
            break;
          case Event::GameReady:
            ready = true;
            f.launch->mark_game_ready(f.fake.app);
            break;
        }
        // For the order outcome, intro, ready, an update is due from step 1 on, while the game is
        // due only at step 2.
        const bool due = outcome && intro && (ready || !kind.needs_ready);
        // Checked after every step against the whole log, so an action that comes too early, too
        // late or twice fails at the step where it happens.
        EXPECT_EQ(actions(f.fake),
                  due ? std::vector<std::string>{kind.action} : std::vector<std::string>{});
      }
      // Repeats after the action change nothing.
      f.launch->mark_intro_finished(f.fake.app);
      f.launch->mark_game_ready(f.fake.app);
      EXPECT_EQ(actions(f.fake), std::vector<std::string>{kind.action}) << kind.name;
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

TEST(LaunchState, RevealClosesTheSplashWindow) {
  LaunchFixture f;
  f.fake.shell->add_window("game", false);
  f.launch->record_outcome(f.fake.app, LaunchOutcome::Game);
  f.launch->mark_intro_finished(f.fake.app);
  f.launch->mark_game_ready(f.fake.app);
  // The game window is only shown, not created, by the reveal; the splash window is gone from the
  // shell afterwards.
  EXPECT_TRUE(f.fake.shell->window("game")->visible);
  EXPECT_FALSE(f.fake.shell->window("splash"));
}

TEST(LaunchCheck, GameCreatesTheHiddenWindowWhosePageLoadMakesTheGameReady) {
  LaunchFixture f;
  auto address = url::parse("https://game.cinderhold.example");
  ASSERT_TRUE(address);
  // With the intro already over, the page load is the one event still awaited, so the reveal below
  // can be put down to the hook.
  f.launch->mark_intro_finished(f.fake.app);
  conclude_launch_check(f.fake.app, LaunchOutcome::Game, *address);

  auto game = f.fake.shell->window("game");
  ASSERT_TRUE(game);
  EXPECT_FALSE(game->visible);
  // The address was given without a path; its parsed form carries the root path "/".
  EXPECT_EQ(game->settings.start_address, "https://game.cinderhold.example/");
  ASSERT_TRUE(game->settings.on_page_load);

  shell::App app = f.fake.app;
  // The start of a load must not count as readiness, or the player would be shown a page that is
  // still empty.
  game->settings.on_page_load(app, "https://game.cinderhold.example/", shell::PageLoad::Started);
  EXPECT_TRUE(actions(f.fake).empty());
  game->settings.on_page_load(app, "https://game.cinderhold.example/", shell::PageLoad::Finished);
  EXPECT_EQ(actions(f.fake), std::vector<std::string>{"reveal"});
  // A later navigation of the game page changes nothing.
  game->settings.on_page_load(app, "https://game.cinderhold.example/a", shell::PageLoad::Finished);
  EXPECT_EQ(actions(f.fake), std::vector<std::string>{"reveal"});
  // The window's hooks hold the application handle: closing it lets the fake shell go.
  f.fake.shell->close("game");
}

TEST(LaunchCheck, UpdateAndMaintenanceCreateNoWindow) {
  for (LaunchOutcome outcome : {LaunchOutcome::Update, LaunchOutcome::Maintenance}) {
    LaunchFixture f;
    conclude_launch_check(f.fake.app, outcome, *url::parse("https://game.cinderhold.example"));
    f.launch->mark_intro_finished(f.fake.app);
    EXPECT_FALSE(f.fake.shell->window("game"));
    // Exactly one action: the status page is shown, and shown once.
    EXPECT_EQ(actions(f.fake).size(), 1u);
  }
}

TEST(LaunchCheck, WindowFailureIsReportedAndShowsMaintenance) {
  LaunchFixture f;
  // Makes the creation of the game window fail with this message, which has to turn up in the
  // error output below.
  f.fake.shell->fail_create_window("no display");
  f.launch->mark_intro_finished(f.fake.app);
  ::testing::internal::CaptureStderr();
  conclude_launch_check(f.fake.app, LaunchOutcome::Game,
                        *url::parse("https://game.cinderhold.example"));
  // Compared as a whole, so a second report or any other output on standard error would fail as
  // well.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "game window failed: no display\n");
  EXPECT_EQ(actions(f.fake), std::vector<std::string>{"maintenance"});
}

TEST(LaunchCheck, AGamePageThatFailsBeforeTheRevealShowsMaintenanceOnce) {
  // The failure may come before or after the outcome and the end of the intro; the finished load
  // that follows a failed one reveals nothing.
  enum class Step { Outcome, Intro, Failure, Finished };
  // In the first order the failure has to be remembered until an outcome exists. In the second the
  // finished load comes before the intro ends, so it must not undo the failure while the action is
  // still pending.
  const std::vector<std::vector<Step>> orders = {
      {Step::Failure, Step::Outcome, Step::Intro, Step::Finished},
      {Step::Outcome, Step::Failure, Step::Finished, Step::Intro},
      {Step::Outcome, Step::Intro, Step::Failure, Step::Finished},
      {Step::Intro, Step::Outcome, Step::Failure, Step::Finished},
  };
  const auto address = *url::parse("https://game.cinderhold.example");
  for (std::size_t i = 0; i < orders.size(); ++i) {
    SCOPED_TRACE(i);
    LaunchFixture f;
    shell::App app = f.fake.app;
    f.fake.shell->add_window("game", false);
    auto game = f.fake.shell->window("game");
    // The window was added by hand, without hooks, so the test fetches them itself and calls them
    // as the shell would.
    shell::PageLoadHook loaded = game_page_load_hook();
    shell::LoadFailedHook failed = game_load_failed_hook();
    for (Step step : orders[i]) {
      switch (step) {
        case Step::Outcome:
          f.launch->record_outcome(app, LaunchOutcome::Game);
          break;
        case Step::Intro:
          f.launch->mark_intro_finished(app);
          break;
        case Step::Failure:
          failed(app, {address.href(), "Connection terminated unexpectedly"});
          break;
        case Step::Finished:
          loaded(app, address.href(), shell::PageLoad::Finished);
          break;
      }
    }
    EXPECT_EQ(actions(f.fake), std::vector<std::string>{"maintenance"});
    // The status page is in the splash window, so the game window has to be closed as well as
    // passed over.
    EXPECT_FALSE(f.fake.shell->window("game")) << "the failed game window stays open";
  }
}

TEST(LaunchCheck, AFailedLoadAfterTheRevealChangesNothing) {
  LaunchFixture f;
  f.fake.shell->add_window("game", false);
  shell::App app = f.fake.app;
  f.launch->record_outcome(app, LaunchOutcome::Game);
  f.launch->mark_intro_finished(app);
  game_page_load_hook()(app, "https://game.cinderhold.example/", shell::PageLoad::Finished);
  // False tells the caller that the failure did not change the decision, because the reveal has
  // already been carried out.
  EXPECT_FALSE(f.launch->record_game_page_failure(app));
  shell::LoadFailure failure{"https://game.cinderhold.example/next", "Could not connect"};
  // Says that the player already has a page in front of them. This is why the failed navigation
  // leaves the window open, unlike in the next test, where the flag keeps its default.
  failure.page_shown = true;
  game_load_failed_hook()(app, failure);
  EXPECT_EQ(actions(f.fake), std::vector<std::string>{"reveal"});
  EXPECT_TRUE(f.fake.shell->window("game"));
  EXPECT_FALSE(f.fake.shell->window("splash"));
}

TEST(LaunchCheck, AGamePageThatFailsAfterARevealWithNothingShownGivesWayToMaintenance) {
  // The grace period revealed the game while its first load was still running; then it failed.
  LaunchFixture f;
  f.fake.shell->add_window("game", false);
  shell::App app = f.fake.app;
  f.launch->record_outcome(app, LaunchOutcome::Game);
  f.launch->mark_intro_finished(app);
  // Readiness is reported directly, without a finished load, just as the end of the grace period
  // would report it.
  f.launch->mark_game_ready(app);
  game_load_failed_hook()(app, {"https://game.cinderhold.example/", "Connection reset"});
  EXPECT_FALSE(f.fake.shell->window("game"));
  // The reveal closed the first splash window, so this is a new one, and its page is found in its
  // start address instead of in a script line.
  auto splash = f.fake.shell->window("splash");
  ASSERT_TRUE(splash);
  EXPECT_EQ(splash->settings.start_address, "status.html?state=maintenance");
}

// The game page's own answer counts as the probe would count it: before the reveal it decides the
// outcome, after it the status page takes the game window's place, and an answer the probe calls
// the game (a 404, credentials asked for) leaves the page the host sent.
TEST(LaunchCheck, TheGamePagesErrorAnswerCountsAsTheProbeWouldCountIt) {
  struct Case {
    int http_status;
    bool credentials_required;
    const char* before_reveal;  // the action of the launch gate
    const char* after_reveal;   // the splash window's page, or "" when the game window stays
  };
  // A 503 or 500 means maintenance and a 426 means update, both before and after the reveal. The
  // 404 and the request for credentials, which has no status, keep the game. The flag page_shown
  // is set for all of them, so it is the answer that decides.
  const Case cases[] = {
      {503, false, "maintenance", "status.html?state=maintenance"},
      {500, false, "maintenance", "status.html?state=maintenance"},
      {426, false, "update", "status.html?state=update"},
      {404, false, "reveal", ""},
      {0, true, "reveal", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.http_status);
    shell::LoadFailure failure{"https://game.cinderhold.example/", "the host answered"};
    failure.http_status = c.http_status;
    failure.credentials_required = c.credentials_required;
    failure.page_shown = true;
    {
      // First half: the failure and the finished load both arrive before the intro ends, so the
      // action comes last and shows which of them counted. For 503 it is maintenance, for 404 the
      // reveal.
      LaunchFixture f;
      f.fake.shell->add_window("game", false);
      shell::App app = f.fake.app;
      f.launch->record_outcome(app, LaunchOutcome::Game);
      game_load_failed_hook()(app, failure);
      game_page_load_hook()(app, failure.address, shell::PageLoad::Finished);
      f.launch->mark_intro_finished(app);
      EXPECT_EQ(actions(f.fake), std::vector<std::string>{c.before_reveal});
      EXPECT_EQ(static_cast<bool>(f.fake.shell->window("game")),
                std::string(c.before_reveal) == "reveal");
    }
    {
      // Second half: the finished load completes the reveal first, and the same failure then meets
      // a visible game and a closed splash window.
      LaunchFixture f;
      f.fake.shell->add_window("game", false);
      shell::App app = f.fake.app;
      f.launch->record_outcome(app, LaunchOutcome::Game);
      f.launch->mark_intro_finished(app);
      game_page_load_hook()(app, failure.address, shell::PageLoad::Finished);
      game_load_failed_hook()(app, failure);
      auto splash = f.fake.shell->window("splash");
      // An empty text stands for "the game window stays", and then no splash window may have come
      // back.
      if (*c.after_reveal == '\0') {
        EXPECT_TRUE(f.fake.shell->window("game"));
        EXPECT_FALSE(splash);
      } else {
        EXPECT_FALSE(f.fake.shell->window("game"));
        ASSERT_TRUE(splash);
        EXPECT_EQ(splash->settings.start_address, c.after_reveal);
      }
    }
  }
}

TEST(ProcessEnds, ASecondEndGivesWayToTheMaintenancePage) {
  const auto address = *url::parse("https://game.cinderhold.example");
  for (bool revealed : {false, true}) {
    SCOPED_TRACE(revealed ? "after the reveal" : "before the reveal");
    LaunchFixture f;
    shell::App app = f.fake.app;
    f.fake.shell->add_window("game", false);
    f.launch->record_outcome(app, LaunchOutcome::Game);
    f.launch->mark_intro_finished(app);
    if (revealed) game_page_load_hook()(app, address.href(), shell::PageLoad::Finished);
    shell::ProcessEndedHook ended = game_process_ended_hook();
    // True asks for the page to be loaded again, and the game window stays. False, at the second
    // end, means that the page is given up and the window closed.
    EXPECT_TRUE(ended(app, "crashed")) << "the first end reloads the page";
    EXPECT_TRUE(f.fake.shell->window("game"));
    EXPECT_FALSE(ended(app, "crashed"));
    EXPECT_FALSE(f.fake.shell->window("game"));
    if (revealed) {
      auto splash = f.fake.shell->window("splash");
      ASSERT_TRUE(splash) << "no window shows the maintenance page";
      EXPECT_EQ(splash->settings.start_address, "status.html?state=maintenance");
      // Only the reveal is in the log, since the maintenance page came with a new window. Before
      // the reveal the splash window still exists and is redirected by script, which actions()
      // does report.
      EXPECT_EQ(actions(f.fake), std::vector<std::string>{"reveal"});
    } else {
      EXPECT_EQ(actions(f.fake), std::vector<std::string>{"maintenance"});
    }
  }
}

// Uses a wait of 100 ms so that the test is quick; the real period is checked only as a constant
// at the end.
TEST(LaunchGrace, MarksTheGameReadyAfterItsWait) {
  LaunchFixture f;
  f.fake.shell->add_window("game", false);
  f.launch->record_outcome(f.fake.app, LaunchOutcome::Game);
  f.launch->mark_intro_finished(f.fake.app);
  auto started = std::chrono::steady_clock::now();
  start_launch_grace(f.fake.app, std::chrono::milliseconds(100));
  // The call has to return at once and leave the waiting to run in the background: a blocking
  // version would already have revealed the game here.
  EXPECT_TRUE(actions(f.fake).empty());
  // Polls for at most 5 seconds, so a grace period that never ends fails the check below instead
  // of hanging the test.
  while (actions(f.fake).empty() &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(actions(f.fake), std::vector<std::string>{"reveal"});
  // The lower bound shows that the wait was kept; the loop only proves that it ended.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  EXPECT_EQ(kGracePeriod, std::chrono::seconds(8));
}

TEST(StatusCommands, OpenDownloadOpensTheDownloadPageAndIgnoresFailure) {
  FakeApp fake;
  open_download(fake.app);
  // From here on opening a link fails. The second call still has to log its attempt and return
  // without an exception.
  fake.shell->fail_open_link("no browser");
  open_download(fake.app);
  const std::string line = "open_link " + std::string(config::kDownloadPage);
  EXPECT_EQ(fake.shell->log(), (std::vector<std::string>{line, line}));
  EXPECT_EQ(config::kDownloadPage, std::string(config::kWebsiteRoot) + "/playnow");
}

TEST(StatusCommands, RetryLaunchRestarts) {
  FakeApp fake;
  // The fake shell signals a restart by throwing, so the exception is the proof that the command
  // asked for one.
  EXPECT_THROW(retry_launch(fake.app), cinderhold::testing::RestartRequested);
  EXPECT_EQ(fake.shell->restarts(), 1);
}

TEST(Endpoints, GameAddressResolvesWithTheRootPath) {
  // The configured address has no trailing slash, and resolving adds the root path, so the
  // comparison appends it.
  EXPECT_EQ(resolve_game_address().href(), std::string(config::kGameAddress) + "/");
}

}  // namespace
}  // namespace cinderhold::launch
