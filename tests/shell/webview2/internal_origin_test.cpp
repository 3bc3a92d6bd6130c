// The pure pieces of the WebView2 shell: the internal origin's requests and calling pages, and the
// bridge's answer addresses.
#include "shell/webview2/internal_origin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/link_clicks.h"
#include "shell/webview2/page_scripts.h"

namespace cinderhold::shell::webview2 {
namespace {

// Checks the shell's pure string functions with plain inputs, without a window or an engine.
// Addresses are turned into internal paths and back into the address a page calls from, two
// addresses are compared as callers, and response headers, bridge messages and injected scripts
// are compared as text. The tests share no fixture and no state, so each can run alone and in any
// order.
TEST(InternalOrigin, OnlyItsOwnAddressesArePaths) {
  struct Case {
    std::string address;
    std::optional<std::string> path;
  };
  // A path ends at the first ? or #, keeps its percent-encoding, and is / when the address has
  // none. The host must match as written: even :443, the default port of https, gives no path.
  const Case cases[] = {
      {"https://cinderhold.invalid/index.html", "/index.html"},
      {"https://cinderhold.invalid/status.html?state=update#top", "/status.html"},
      {"https://cinderhold.invalid/assets/kestrel%20logo.png", "/assets/kestrel%20logo.png"},
      {"https://cinderhold.invalid", "/"},
      {"https://cinderhold.invalid?x=1", "/"},
      {"https://cinderhold.invalid.example/index.html", std::nullopt},
      {"https://cinderhold.invalid:443/index.html", std::nullopt},
      {"https://user@cinderhold.invalid/index.html", std::nullopt},
      {"http://cinderhold.invalid/index.html", std::nullopt},
      {"https://game.cinderhold.example/cinderhold.invalid/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(internal_path(c.address), c.path) << c.address;
}

TEST(InternalOrigin, LocalPagesCallOnTheLocalOriginAndOthersAsThemselves) {
  EXPECT_EQ(calling_page_address("https://cinderhold.invalid/status.html?state=update"),
            "app://main/status.html?state=update");
  EXPECT_EQ(calling_page_address("https://cinderhold.invalid"), "app://main/");
  for (const char* other :
       {"https://cinderhold.invalid:444/index.html", "https://cinderhold.invalid.example/",
        "data:text/html,x", "https://game.cinderhold.example/play"}) {
    EXPECT_EQ(calling_page_address(other), other);
  }
  // With true the file name is put under the internal origin; with false the address passes
  // through unchanged.
  EXPECT_EQ(start_address("index.html", true), "https://cinderhold.invalid/index.html");
  EXPECT_EQ(start_address("https://game.cinderhold.example/", false),
            "https://game.cinderhold.example/");
}

TEST(InternalOrigin, HeadersCarryTypeAndPolicyButNoBrokenLine) {
  ContentResponse page{{}, "text/html", std::string("default-src 'self'")};
  EXPECT_EQ(response_headers(page),
            "Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'");
  ContentResponse script{{}, "text/javascript", std::nullopt};
  EXPECT_EQ(response_headers(script), "Content-Type: text/javascript");
  // A line break inside a value would end its header line and begin another. One such value
  // empties the whole block, not just its own line.
  ContentResponse forged{{}, "text/html\r\nSet-Cookie: x=1", std::string("a\nb")};
  EXPECT_EQ(response_headers(forged), "");
}

TEST(InternalOrigin, AnswersGoOnlyToTheCallersOrigin) {
  // Path and fragment play no part; scheme, host and port have to agree.
  EXPECT_TRUE(same_caller("https://game.cinderhold.example/level/2",
                          "https://game.cinderhold.example/#menu"));
  EXPECT_FALSE(same_caller("https://pay.cinderhold.example/", "https://game.cinderhold.example/"));
  EXPECT_FALSE(
      same_caller("https://game.cinderhold.example:8443/", "https://game.cinderhold.example/"));
  // A data: address has no host to compare, so only the identical text counts as the same caller.
  EXPECT_TRUE(same_caller("data:text/html,a", "data:text/html,a"));
  EXPECT_FALSE(same_caller("data:text/html,b", "data:text/html,a"));
  EXPECT_FALSE(same_caller("about:blank", "https://game.cinderhold.example/"));
}

TEST(BridgeChannel, CallsAreAnsweredByTheirWholeNumberId) {
  EXPECT_EQ(bridge_call_id(R"({"id":7,"command":"x"})"), std::optional<std::uint64_t>(7));
  // 9007199254740991 is 2^53 - 1, the largest whole number up to which a JavaScript number is
  // exact. The next one is refused below, as are negative, fractional and quoted ids.
  EXPECT_EQ(bridge_call_id(R"({"id":9007199254740991})"),
            std::optional<std::uint64_t>(9007199254740991ull));
  for (const char* message : {R"({"command":"x"})", R"({"id":-1})", R"({"id":1.5})",
                              R"({"id":"7"})", R"({"id":9007199254740992})", R"([7])", "7"}) {
    EXPECT_EQ(bridge_call_id(message), std::nullopt) << message;
  }
  // The result is JSON text carried inside a JSON string, which is why its own quotes arrive
  // escaped.
  EXPECT_EQ(bridge_result_message(3, "\"1.0.11\""), R"({"id":3,"result":"\"1.0.11\""})");
  EXPECT_EQ(bridge_error_message(4, "Command x not allowed by ACL"),
            R"({"error":"Command x not allowed by ACL","id":4})");
}

TEST(BridgeChannel, TheBridgeActsInTheTopFrameWithTheKey) {
  const std::string script = page_bridge_script("abc123");
  EXPECT_NE(script.find("const invokeKey = \"abc123\";"), std::string::npos);
  // The frame check has to stand before the key, so that a subframe leaves the script before
  // reaching it.
  EXPECT_LT(script.find("if (window !== window.top) return;"), script.find("invokeKey"));
  EXPECT_EQ(script.find("@"), std::string::npos);
  EXPECT_NE(std::string(link_click_script()).find("if (window !== window.top) return;"),
            std::string::npos);
}

}  // namespace
}  // namespace cinderhold::shell::webview2
