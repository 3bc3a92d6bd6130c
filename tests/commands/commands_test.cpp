// The six commands as the shell calls them, against a fake shell.
#include "commands/commands.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "intro/intro_sound.h"
#include "launch/launch.h"
#include "steam/steam.h"
#include "support/fake_shell.h"

namespace cinderhold::commands {
namespace {

using testing::FakeApp;
using testing::make_recording_reply;

// Builds a call carrying the fake app's own invoke key, so that the outcome depends on the
// command, window, page and arguments alone.
shell::Invocation call(const FakeApp& fake, std::string command, std::string window,
                       std::string page, std::optional<std::string> arguments = std::nullopt) {
  shell::Invocation invocation;
  invocation.command = std::move(command);
  invocation.arguments = std::move(arguments);
  invocation.window_label = std::move(window);
  invocation.page_url = std::move(page);
  invocation.invoke_key = fake.app.invoke_key();
  return invocation;
}

TEST(Commands, AppVersionAnswersTheVersionAsJson) {
  FakeApp fake;
  auto [reply, record] = make_recording_reply();
  handle_command(fake.app, call(fake, "app_version", "splash", "app://main/index.html"),
                 std::move(reply));
  EXPECT_EQ(record->resolved(), "\"" + std::string(config::kVersion) + "\"");
  // The literal pins the version itself, so a change to config::kVersion must be repeated here.
  EXPECT_EQ(record->resolved(), "\"1.0.11\"");
  EXPECT_EQ(record->answers(), 1);
}

// Having no Steam client is an ordinary answer of false, not a rejection, as long as the Steam
// state is registered.
TEST(Commands, SteamAchievementAnswersFalseWithoutClient) {
  FakeApp fake;
  fake.states->manage(std::make_shared<steam::Steam>());
  // A path, query and fragment after the game address must not stop the page from being recognised
  // as the game's.
  const std::string page = std::string(config::kGameAddress) + "/play?level=2#hud";
  auto [reply, record] = make_recording_reply();
  handle_command(fake.app, call(fake, "steam_achievement", "game", page, R"({"name":"ACH_ONE"})"),
                 std::move(reply));
  EXPECT_EQ(record->resolved(), "false");
  EXPECT_EQ(record->answers(), 1);
}

// The error names the argument `name` and not the state `steam`, which shows the order of
// extraction: with both at fault, the argument is reported.
TEST(Commands, SteamAchievementRefusesBadArgumentsBeforeTakingState) {
  FakeApp fake;  // no Steam registered: the argument is extracted first
  auto [reply, record] = make_recording_reply();
  handle_command(fake.app, call(fake, "steam_achievement", "game", "app://main/", R"({"name":5})"),
                 std::move(reply));
  EXPECT_EQ(record->rejected(),
            "invalid args `name` for command `steam_achievement`: invalid type: integer `5`, "
            "expected a string");
}

// Each case passes the grant check and, for steam_achievement, has a valid argument, so the state
// lookup is the first thing that can fail. The rejection names the parameter as well as the
// missing type.
TEST(Commands, MissingSharedStateIsARefusal) {
  struct Case {
    const char* command;
    const char* window;
    std::optional<std::string> arguments;
    const char* rejection;
  } cases[] = {
      {"steam_achievement", "game", R"({"name":"ACH_ONE"})",
       "invalid args `steam` for command `steam_achievement`: the shared state Steam is not "
       "registered"},
      {"intro_started", "splash", std::nullopt,
       "invalid args `sound` for command `intro_started`: the shared state IntroSound is not "
       "registered"},
      {"intro_finished", "splash", std::nullopt,
       "invalid args `sound` for command `intro_finished`: the shared state IntroSound is not "
       "registered"},
  };
  for (const Case& c : cases) {
    // A new app for each case, with no state registered.
    FakeApp fake;
    auto [reply, record] = make_recording_reply();
    handle_command(fake.app, call(fake, c.command, c.window, "app://main/index.html", c.arguments),
                   std::move(reply));
    EXPECT_EQ(record->rejected(), c.rejection);
    EXPECT_EQ(record->answers(), 1);
  }
}

// The page learns nothing of a browser failure: the answer is null either way, and the log shows
// one attempt to open the download page in both runs.
TEST(Commands, OpenDownloadAnswersNullEvenWhenTheBrowserFails) {
  for (bool fails : {false, true}) {
    FakeApp fake;
    if (fails) fake.shell->fail_open_link("no browser");
    auto [reply, record] = make_recording_reply();
    handle_command(fake.app, call(fake, "open_download", "splash", "app://main/status.html"),
                   std::move(reply));
    EXPECT_EQ(record->resolved(), "null");
    EXPECT_EQ(fake.shell->log(),
              std::vector<std::string>{"open_link " + std::string(config::kDownloadPage)});
  }
}

// The fake shell reports a restart by throwing RestartRequested, which leaves handle_command
// before any answer is given. The record can still be read afterwards although the reply was moved
// away.
TEST(Commands, RetryLaunchRestartsWithoutAnswering) {
  FakeApp fake;
  auto [reply, record] = make_recording_reply();
  EXPECT_THROW(
      handle_command(fake.app, call(fake, "retry_launch", "splash", "app://main/status.html"),
                     std::move(reply)),
      testing::RestartRequested);
  EXPECT_EQ(record->answers(), 0);
  EXPECT_EQ(fake.shell->restarts(), 1);
}

// The page is local in every case, so the window alone causes the refusal. No state is registered
// either: intro_started and intro_finished would report that if the grant check did not come
// first.
TEST(Commands, SplashCommandsAreRefusedInTheGameWindow) {
  for (const char* command :
       {"app_version", "intro_started", "intro_finished", "open_download", "retry_launch"}) {
    FakeApp fake;
    auto [reply, record] = make_recording_reply();
    handle_command(fake.app, call(fake, command, "game", "app://main/index.html"),
                   std::move(reply));
    EXPECT_EQ(record->rejected(), "Command " + std::string(command) + " not allowed by ACL");
    // An empty log shows that the refused command had no effect on the shell, such as opening a
    // link.
    EXPECT_EQ(fake.shell->log(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace cinderhold::commands
