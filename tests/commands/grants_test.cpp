/*
 * Tests which command may be called from which window and page. The matrix compares authorize with
 * a small model of the rules over every combination of its sample addresses, commands and windows.
 * The remaining tests look at is_local_page and at the grant list behind the decisions.
 */
#include "commands/grants.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/config.h"

namespace cinderhold::commands {
namespace {

const std::string kGame(config::kGameAddress);
const std::string kGameHost(config::kGameHost);

TEST(Grants, Matrix) {
  const std::vector<std::string> local = {"app://main/index.html",
                                          "app://main/status.html?state=update", "app://main"};
  // Spellings of one origin. The port 443 is the default for https and the scheme is
  // case-insensitive, so neither makes a different origin.
  const std::vector<std::string> game_origin = {
      kGame,
      kGame + "/",
      kGame + "/play/level?x=1#top",
      kGame + "?only=query",
      kGame + "#only-fragment",
      "https://" + kGameHost + ":443/default-port",
      "HTTPS://" + kGameHost + "/upper-case-scheme",
  };
  // Mostly near misses that differ from an accepted address in scheme, host or port. In the one
  // with "@", the game host is only the user name and the real host is evil.test. Text that is no
  // URL at all is refused too.
  const std::vector<std::string> elsewhere = {
      "https://" + std::string(config::kPaymentHost) + "/checkout",
      "https://www.paypal.com/pay",
      std::string(config::kWebsiteRoot) + "/",
      "https://www." + std::string(config::kWebsiteHost) + "/",
      "https://other." + kGameHost + "/",
      "http://" + kGameHost + "/",
      "wss://" + kGameHost + "/",
      "https://" + kGameHost + ":8443/",
      "https://" + kGameHost + ".evil.test/",
      "https://evil-" + kGameHost + "/",
      "https://" + kGameHost + "@evil.test/",
      "app://other/index.html",
      "app://main:8080/index.html",
      "app:main/index.html",
      "file:///index.html",
      "about:blank",
      "data:text/html,hi",
      "",
      "not a url",
  };
  const std::set<std::string> splash_commands = {"app_version", "intro_started", "intro_finished",
                                                 "open_download", "retry_launch"};
  const std::vector<std::string> commands = {
      "app_version",     "intro_started",     "intro_finished",
      "open_download",   "retry_launch",      "steam_achievement",
      "no_such_command", "Steam_Achievement", ""};

  enum class Kind { Local, Game, Elsewhere };
  // The expected answer, stated independently of the grant list. steam_achievement is allowed on
  // local pages as well as the game's, but only in the game window; an unknown name is never
  // allowed.
  auto allowed = [&](const std::string& command, const std::string& window, Kind kind) {
    if (splash_commands.contains(command)) return window == "splash" && kind == Kind::Local;
    if (command == "steam_achievement") return window == "game" && kind != Kind::Elsewhere;
    return false;
  };
  for (const auto& [urls, kind] :
       {std::pair{local, Kind::Local}, std::pair{game_origin, Kind::Game},
        std::pair{elsewhere, Kind::Elsewhere}}) {
    for (const std::string& url : urls) {
      for (const std::string& command : commands) {
        // No command is granted to "other", whatever the page.
        for (const std::string window : {"splash", "game", "other"}) {
          EXPECT_EQ(authorize(command, window, url), allowed(command, window, kind))
              << command << " from window " << window << " on " << url;
        }
      }
    }
  }
}

// Neither a host that merely begins with "main" nor the internal address inside another page's
// path counts as local.
TEST(Grants, LocalOnlyOnTheInternalOrigin) {
  EXPECT_TRUE(is_local_page("app://main/index.html"));
  EXPECT_FALSE(is_local_page("app://main.evil/index.html"));
  EXPECT_FALSE(is_local_page(kGame + "/app://main/"));
}

TEST(Grants, RemotePatternsComeFromTheGameAddress) {
  std::vector<std::string> patterns;
  for (const Grant& grant : grants()) {
    if (grant.context == CallingContext::Remote) patterns.push_back(grant.pattern);
  }
  // The bare address needs its own pattern, since the second one requires a slash after it.
  EXPECT_EQ(patterns, (std::vector<std::string>{kGame, kGame + "/*"}));
  // Two of the eight are remote. That leaves six, the number of commands the matrix allows on
  // local pages.
  EXPECT_EQ(grants().size(), 8u);
}

}  // namespace
}  // namespace cinderhold::commands
