/*
 * Runs the functions that open, reveal, replace and close the splash and game windows against a
 * fake shell that keeps its windows in memory and logs the requests it gets. Most cases set up
 * windows, call one function and compare the log, which checks the order of the requests as well
 * as their number. Windows put in place with add_window leave no log entry, while those opened by
 * the code under test do. A splash window's closed hook runs only when the test calls
 * run_closed_hooks, after the window is gone. The escaping of text for scripts is tested without a
 * shell.
 */
#include "screens/screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "support/fake_shell.h"

namespace cinderhold::screens {
namespace {

using Log = std::vector<std::string>;
using testing::FakeApp;

TEST(OpenSplashWindow, BuildsTheLocalSplashWindow) {
  FakeApp fake;
  ASSERT_TRUE(open_splash_window(fake.app));
  auto splash = fake.shell->window("splash");
  ASSERT_TRUE(splash);
  const shell::WindowSettings& settings = splash->settings;
  EXPECT_EQ(settings.title, "Cinderhold");
  EXPECT_EQ(settings.start_address, "index.html");
  EXPECT_TRUE(settings.local_start);
  EXPECT_EQ(settings.width, 1280);
  EXPECT_EQ(settings.height, 800);
  EXPECT_EQ(settings.min_width, 960);
  EXPECT_EQ(settings.min_height, 600);
  EXPECT_TRUE(settings.maximized && settings.visible && settings.focused);
  EXPECT_EQ(settings.background.red + settings.background.green + settings.background.blue, 0);
  EXPECT_EQ(settings.background.alpha, 255);
  EXPECT_EQ(settings.engine_arguments, config::kBrowserArguments);
  // The comparison above follows any edit of the constant, so the length is pinned separately: a
  // changed argument string of another length fails here.
  EXPECT_EQ(settings.engine_arguments.size(), 320u);
  // The splash window gets none of the game page's hooks. It does have a closed hook, which the
  // SplashClosed cases exercise.
  EXPECT_FALSE(settings.on_navigation || settings.on_new_window || settings.on_page_load);
}

// The shell's message must reach the caller unchanged.
TEST(OpenSplashWindow, ReturnsTheShellsError) {
  FakeApp fake;
  fake.shell->fail_create_window("no display");
  base::Status opened = open_splash_window(fake.app);
  EXPECT_FALSE(opened);
  EXPECT_EQ(opened.message(), "no display");
}

// The game window must open hidden and unfocused, so that the splash window stays in front until
// the reveal. The test calls the stored hooks by hand, as the shell would, and counts what reaches
// the hooks passed in.
TEST(CreateGameWindow, BuildsTheHiddenGameWindowWithItsHooks) {
  FakeApp fake;
  fake.shell->add_window("splash", true);
  auto game_address = url::parse(std::string(config::kGameAddress) + "/?from=launcher");
  ASSERT_TRUE(game_address);
  int finished_loads = 0;
  int failed_loads = 0, process_ends = 0;
  GamePageHooks hooks;
  hooks.on_page_load = [&](shell::App&, const std::string&, shell::PageLoad stage) {
    if (stage == shell::PageLoad::Finished) ++finished_loads;
  };
  hooks.on_load_failed = [&](shell::App&, const shell::LoadFailure&) { ++failed_loads; };
  // True on the first call and false afterwards, so the check below shows that the hook's own
  // answer is passed on.
  hooks.on_process_ended = [&](shell::App&, const std::string&) { return ++process_ends == 1; };
  ASSERT_TRUE(create_game_window(fake.app, *game_address, std::move(hooks)));
  auto game = fake.shell->window("game");
  ASSERT_TRUE(game);
  const shell::WindowSettings& settings = game->settings;
  EXPECT_EQ(settings.start_address, game_address->href());
  EXPECT_FALSE(settings.local_start);
  EXPECT_FALSE(settings.visible || settings.focused || game->visible);
  EXPECT_TRUE(settings.maximized);
  EXPECT_EQ(settings.title, "Cinderhold");
  EXPECT_EQ(settings.width, 1280);
  EXPECT_EQ(settings.min_height, 600);
  EXPECT_EQ(settings.background.alpha, 255);
  EXPECT_EQ(settings.engine_arguments, config::kBrowserArguments);
  ASSERT_TRUE(settings.on_navigation && settings.on_new_window && settings.on_page_load &&
              settings.may_navigate_frame);
  EXPECT_TRUE(settings.on_navigation(game_address->href()));
  settings.on_page_load(fake.app, game_address->href(), shell::PageLoad::Finished);
  EXPECT_EQ(finished_loads, 1);
  ASSERT_TRUE(settings.on_load_failed && settings.on_process_ended);
  settings.on_load_failed(fake.app, {game_address->href(), "connection reset"});
  EXPECT_EQ(failed_loads, 1);
  EXPECT_TRUE(settings.on_process_ended(fake.app, "crashed"));
  // Creating the window sends no other request: the open splash window is neither navigated nor
  // closed.
  EXPECT_EQ(fake.shell->log(), Log{"create game"});
}

// Empty hooks are accepted, and the shell's error still comes through.
TEST(CreateGameWindow, ReturnsTheShellsError) {
  FakeApp fake;
  fake.shell->fail_create_window("web view failed");
  auto game_address = url::parse(config::kGameAddress);
  ASSERT_TRUE(game_address);
  base::Status created = create_game_window(fake.app, *game_address, {});
  EXPECT_EQ(created.message(), "web view failed");
}

TEST(ReplaceGameWindow, ShowsThePageInTheSplashWindowAndClosesTheGame) {
  // After the reveal the splash window is gone: it opens again, on the page.
  FakeApp fake;
  fake.shell->add_window("game", true);
  replace_game_window(fake.app, "status.html?state=maintenance");
  auto splash = fake.shell->window("splash");
  ASSERT_TRUE(splash);
  EXPECT_EQ(splash->settings.start_address, "status.html?state=maintenance");
  EXPECT_TRUE(splash->settings.local_start && splash->visible);
  EXPECT_FALSE(fake.shell->window("game"));
  // The splash window opens before the game window closes, so there is no moment without a window.
  EXPECT_EQ(fake.shell->log(), (Log{"create splash", "close game"}));

  // While the splash window is still open, it is sent to the page.
  FakeApp hidden;
  hidden.shell->add_window("splash", true);
  hidden.shell->add_window("game", false);
  replace_game_window(hidden.app, "status.html?state=maintenance");
  EXPECT_FALSE(hidden.shell->window("game"));
  // Only the first entry is compared: the page is requested before anything else happens to either
  // window.
  EXPECT_EQ(hidden.shell->log().front(),
            "script splash location.replace(\"status.html?state=maintenance\")");
}

// The splash window must close last. Its closed hook closes a game window that is still hidden, so
// closing it before the show could take the game window along.
TEST(RevealGameWindow, ShowsTheGameThenClosesTheSplash) {
  FakeApp fake;
  fake.shell->add_window("splash", true);
  fake.shell->add_window("game", false);
  reveal_game_window(fake.app);
  EXPECT_EQ(fake.shell->log(), (Log{"maximize game", "show game", "focus game", "close splash"}));
  auto game = fake.shell->window("game");
  ASSERT_TRUE(game);
  EXPECT_TRUE(game->visible && game->maximized && game->focused);
  EXPECT_FALSE(fake.shell->window("splash"));
}

// Without a game window to show, closing the splash window would leave the user with nothing, so
// no request is sent at all.
TEST(RevealGameWindow, WithoutGameWindowLeavesTheSplashAlone) {
  FakeApp fake;
  fake.shell->add_window("splash", true);
  reveal_game_window(fake.app);
  EXPECT_EQ(fake.shell->log(), Log{});
  EXPECT_TRUE(fake.shell->window("splash"));
}

TEST(RevealGameWindow, AfterSplashClosedOnlyShowsTheGame) {
  FakeApp fake;
  fake.shell->add_window("game", false);
  reveal_game_window(fake.app);
  EXPECT_EQ(fake.shell->log(), (Log{"maximize game", "show game", "focus game"}));
}

// The fake logs a request even when it fails it. All three requests to the game window fail here,
// yet the splash window is still closed.
TEST(RevealGameWindow, FailedRequestsDoNotStopTheNextOnes) {
  FakeApp fake;
  fake.shell->add_window("splash", true);
  fake.shell->add_window("game", false);
  fake.shell->fail_requests("game");
  reveal_game_window(fake.app);
  EXPECT_EQ(fake.shell->log(), (Log{"maximize game", "show game", "focus game", "close splash"}));
}

// location.replace puts the new page in the old one's place in the history. The address travels
// inside a script, so it is escaped: odd"name\.html is sent as odd\"name\\.html. The hidden game
// window gets no request.
TEST(NavigateSplash, ReplacesTheLocationAndFocuses) {
  FakeApp fake;
  fake.shell->add_window("splash", true);
  fake.shell->add_window("game", false);
  navigate_splash(fake.app, "status.html?state=maintenance");
  navigate_splash(fake.app, R"(odd"name\.html)");
  EXPECT_EQ(
      fake.shell->log(),
      (Log{R"(script splash location.replace("status.html?state=maintenance"))", "focus splash",
           R"(script splash location.replace("odd\"name\\.html"))", "focus splash"}));
}

// The window is looked up first, so not even the script is sent, and the game window stays hidden.
TEST(NavigateSplash, AfterSplashClosedDoesNothing) {
  FakeApp fake;
  fake.shell->add_window("game", false);
  navigate_splash(fake.app, "status.html?state=update");
  EXPECT_EQ(fake.shell->log(), Log{});
  EXPECT_FALSE(fake.shell->window("game")->visible);
}

// The game window is chosen only if it exists and is known to be visible. A failed query counts as
// hidden, and without a game window no query is made. A hidden game window is never shown from
// here, even when there is no splash window to fall back on.
TEST(BringToFront, PicksTheVisibleGameElseTheSplash) {
  struct Case {
    const char* name;
    bool splash;
    std::optional<bool> game_visible;  // absent: no game window
    bool visibility_fails;
    Log log;
  } cases[] = {
      {"visible game",
       true,
       true,
       false,
       {"is_visible game", "unminimize game", "show game", "focus game"}},
      {"hidden game",
       true,
       false,
       false,
       {"is_visible game", "unminimize splash", "show splash", "focus splash"}},
      {"visibility query fails",
       true,
       true,
       true,
       {"is_visible game", "unminimize splash", "show splash", "focus splash"}},
      {"only splash",
       true,
       std::nullopt,
       false,
       {"unminimize splash", "show splash", "focus splash"}},
      {"hidden game, no splash", false, false, false, {"is_visible game"}},
      {"no windows", false, std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    FakeApp fake;
    if (c.splash) fake.shell->add_window("splash", true);
    if (c.game_visible) fake.shell->add_window("game", *c.game_visible);
    if (c.visibility_fails) fake.shell->fail_visibility_query("game");
    bring_to_front(fake.app);
    EXPECT_EQ(fake.shell->log(), c.log) << c.name;
  }
}

// Showing alone need not restore a minimised window, hence the unminimize request ahead of show
// and focus.
TEST(BringToFront, RestoresAMinimisedGameWindow) {
  FakeApp fake;
  fake.shell->add_window("game", true);
  fake.shell->set_minimized("game", true);
  bring_to_front(fake.app);
  EXPECT_FALSE(fake.shell->window("game")->minimized);
  EXPECT_TRUE(fake.shell->window("game")->focused);
}

// Closing the splash window while the game window is still hidden would leave an invisible window
// keeping the process alive; the splash window's closed hook closes the hidden game window too.
TEST(SplashClosed, ClosesTheHiddenGameWindow) {
  FakeApp fake;
  ASSERT_TRUE(open_splash_window(fake.app));
  fake.shell->add_window("game", false);
  // The user's close removes the window without a log entry, so the log below holds only the
  // opening and what the hook itself did.
  fake.shell->user_closes("splash");
  EXPECT_EQ(fake.shell->run_closed_hooks(fake.app), 1);
  EXPECT_EQ(fake.shell->log(), (Log{"create splash", "is_visible game", "close game"}));
  EXPECT_FALSE(fake.shell->window("game"));
}

// The second round has a hidden game window whose visibility query fails. The hook closes only a
// window known to be hidden, so an unknown state leaves it open.
TEST(SplashClosed, LeavesAVisibleOrUnknownGameWindowOpen) {
  for (bool visibility_fails : {false, true}) {
    FakeApp fake;
    ASSERT_TRUE(open_splash_window(fake.app));
    fake.shell->add_window("game", !visibility_fails);
    if (visibility_fails) fake.shell->fail_visibility_query("game");
    fake.shell->user_closes("splash");
    fake.shell->run_closed_hooks(fake.app);
    EXPECT_TRUE(fake.shell->window("game")) << visibility_fails;
  }
}

// The reveal closes the splash window too, so the same hook runs. It finds the game window already
// visible and leaves it alone.
TEST(SplashClosed, RevealKeepsTheGameWindowOpen) {
  FakeApp fake;
  ASSERT_TRUE(open_splash_window(fake.app));
  fake.shell->add_window("game", false);
  reveal_game_window(fake.app);
  fake.shell->run_closed_hooks(fake.app);
  EXPECT_TRUE(fake.shell->window("game"));
  EXPECT_TRUE(fake.shell->window("game")->visible);
}

// The hook looks for the game window first and makes no visibility query without one.
TEST(SplashClosed, WithoutGameWindowDoesNothing) {
  FakeApp fake;
  ASSERT_TRUE(open_splash_window(fake.app));
  fake.shell->user_closes("splash");
  fake.shell->run_closed_hooks(fake.app);
  EXPECT_EQ(fake.shell->log(), Log{"create splash"});
}

// Quotes and backslashes are escaped so that the text cannot end the literal early. Newline,
// carriage return and tab get their short forms, other control characters two hex digits: byte
// 0x1B becomes \x1B. U+2028 and U+2029 are escaped because older JavaScript engines read them as
// line ends, while their neighbour U+2027 and other printable text stay as they are. The case with
// a nul gives its length, 11, since the view would otherwise stop there.
TEST(ScriptStringLiteral, EscapesWhatWouldChangeTheText) {
  struct Case {
    std::string_view text, literal;
  } cases[] = {
      {"status.html?state=update", R"("status.html?state=update")"},
      {"", R"("")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b\\)", R"("a\\b\\\\")"},
      {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")"},
      {std::string_view("nul\0bell\a\x1b\x7f", 11), R"("nul\x00bell\x07\x1B\x7F")"},
      {"\u2028sep\u2029", R"("\u2028sep\u2029")"},
      {"next\u0085line", R"("next\u0085line")"},
      {"caf\u00e9 \u65e5\u672c \U0001F600 \u2027", "\"caf\u00e9 \u65e5\u672c \U0001F600 \u2027\""},
      {"'single' </script>", R"("'single' </script>")"},
  };
  for (const Case& c : cases) EXPECT_EQ(script_string_literal(c.text), c.literal) << c.text;
}

}  // namespace
}  // namespace cinderhold::screens
