/*
 * Checks which addresses may load in the game window, which are handed to the system and which are
 * dropped. Two tables run address texts through classify_url together with the parsed game
 * address: the first covers the kinds of address, the second spellings whose parsed form differs
 * from their look. The fixture tests then build hooks around a fake app, call them with addresses
 * and read the fake shell's log to see which links were opened. Lines written to standard error
 * are captured and compared whole. The game's own hosts come from the config constants, so the
 * expectations follow a change there.
 */
#include "navigation/navigation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "support/fake_shell.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace cinderhold::navigation {
namespace {

// Windows takes IDNA from the system's icu.dll, which older systems and Wine lack.
bool idna_available() {
#ifdef _WIN32
  // The flag limits the search to the system folder, so a copy of icu.dll beside the test program
  // does not count.
  return LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
#else
  return true;
#endif
}

using std::string;

// Held as std::string so that the tables can join the hosts to literals with +.
const string kGame(config::kGameHost);
const string kWebsite(config::kWebsiteHost);
const string kWww(config::kWebsiteWwwHost);
const string kPay(config::kPaymentHost);

// Changes only the ASCII letters a to z, whatever the locale, and leaves digits, dots and hyphens
// alone, so the result still names the same host.
string upper(string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

url::Url game_address() {
  auto address = url::parse(config::kGameAddress);
  // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions that
  // return void.
  EXPECT_TRUE(address);
  return *address;
}

struct Case {
  string address;
  Decision decision;
};

TEST(ClassifyUrl, DecidesEveryKindOfAddress) {
  // The near misses mark the limits of each rule. "/play/payment-gold" is blocked but
  // "/play/payment" is not, so the hyphen belongs to the match; "/supporters/list" is blocked but
  // "/supportersclub" is not, so that name must fill its whole path segment. Subdomains count for
  // PayPal, yet "notpaypal.com" shows that the match starts at a dot, and "shop." before the
  // website is a different host. The same supporter path on the game's own host is allowed.
  const std::vector<Case> cases = {
      // The game's origin stays in the window, default port or not.
      {"https://" + kGame, Decision::Allow},
      {"https://" + kGame + "/play/room?id=4#chat", Decision::Allow},
      {"https://" + kGame + ":443/", Decision::Allow},
      {"https://" + kGame + ":0443/", Decision::Allow},
      {"https://" + upper(kGame) + "/", Decision::Allow},
      {"https://" + kGame + ":8443/", Decision::OpenExternal},
      {"http://" + kGame + "/", Decision::OpenExternal},
      {"wss://" + kGame + "/", Decision::Block},
      {"https://" + kGame + "./", Decision::OpenExternal},
      // Blank, inline and blob pages load in the window.
      {"about:blank", Decision::Allow},
      {"ABOUT:blank", Decision::Allow},
      {"data:text/html,<p>hi</p>", Decision::Allow},
      {"blob:https://" + kGame + "/5f1e", Decision::Allow},
      // The website goes to the browser, except its payment and supporter pages.
      {"https://" + kWebsite + "/", Decision::OpenExternal},
      {"https://" + kWww + "/news/patch-12", Decision::OpenExternal},
      {"https://" + kWebsite + "/play/payment-gold", Decision::Block},
      {"https://" + kWww + "/PLAY/Payment-x", Decision::Block},
      {"https://" + kWebsite + "/supporters", Decision::Block},
      {"https://" + kWebsite + "/supporters?tier=2", Decision::Block},
      {"https://" + kWww + "/supporters/", Decision::Block},
      {"https://" + kWebsite + "/supporters/list", Decision::Block},
      {"http://" + kWebsite + "/supporters", Decision::Block},
      {"https://" + kWebsite + "/supportersclub", Decision::OpenExternal},
      {"https://" + kWebsite + "/play/payment", Decision::OpenExternal},
      {"https://shop." + kWebsite + "/supporters", Decision::OpenExternal},
      {"https://" + kGame + "/supporters", Decision::Allow},
      // The payment host and the PayPal service never open.
      {"https://" + kPay + "/", Decision::Block},
      {"https://" + kPay + "/checkout?item=7", Decision::Block},
      {"https://paypal.com/", Decision::Block},
      {"https://www.paypal.com/checkoutnow", Decision::Block},
      {"http://a.b.paypal.com/", Decision::Block},
      {"https://notpaypal.com/", Decision::OpenExternal},
      {"https://paypal.com.evil.example/", Decision::OpenExternal},
      // Other schemes.
      {"mailto:support@" + kWebsite, Decision::OpenExternal},
      {"tel:+15550100", Decision::Block},
      {"file:///etc/passwd", Decision::Block},
      {"ftp://" + kWebsite + "/", Decision::Block},
      {"javascript:alert(1)", Decision::Block},
      {"", Decision::Block},
      {"https://", Decision::Block},
      {"not an address", Decision::Block},
  };
  const auto game = game_address();
  for (const auto& test : cases) {
    // Compares the names of the decisions so that a failure prints words instead of enum numbers;
    // the address says which row it was.
    EXPECT_EQ(decision_name(classify_url(test.address, game)), decision_name(test.decision))
        << test.address;
  }
}

// Addresses that parse differently from how they read: the decision follows what the engine
// would load, not the text.
TEST(ClassifyUrl, JudgesTheParsedAddressNotItsText) {
  // Path escapes are decoded once: "%73upporters" becomes "supporters", but "%2573upporters" only
  // becomes "%73upporters" and passes. An escaped slash does not split a segment, so
  // "supporters%2fx" is a different name. In "/news/..;/supporters" the parameter goes first, and
  // the ".." that is left then removes "news". A backslash ends the host, so in the game address
  // followed by "\@evil.example" the rest is path and the page is allowed. Both 0x7f.1 and
  // 2130706433 (0x7F000001) are 127.0.0.1.
  const std::vector<Case> cases = {
      // Backslashes are slashes in web addresses.
      {"https:\\\\" + kWebsite + "\\supporters", Decision::Block},
      {"https://" + kGame + "\\@evil.example/", Decision::Allow},
      {"https://evil.example\\@" + kGame + "/", Decision::OpenExternal},
      // Tabs and newlines inside the address are dropped.
      {"https://pa\ty." + kWebsite + "/", Decision::Block},
      {"https://" + kWebsite + "/sup\nporters", Decision::Block},
      {"java\r\nscript:alert(1)", Decision::Block},
      {"  https://" + kPay + "/  ", Decision::Block},
      // Dot segments, also percent-encoded, are resolved before the path is compared.
      {"https://" + kWebsite + "/news/%2e%2e/supporters", Decision::Block},
      {"https://" + kWebsite + "/play/x/%2E%2E/payment-gold", Decision::Block},
      {"https://" + kWebsite + "/news/./../supporters/", Decision::Block},
      // The path is read as a server reads it: escaped letters, repeated slashes and segment
      // parameters do not hide a payment page.
      {"https://" + kWebsite + "/play/%70ayment-1", Decision::Block},
      {"https://" + kWww + "/%73upporters", Decision::Block},
      {"https://" + kWebsite + "/%53UPPORTERS/list", Decision::Block},
      {"https://" + kWebsite + "//supporters", Decision::Block},
      {"https://" + kWebsite + "/play//payment-1", Decision::Block},
      {"https://" + kWebsite + "/supporters;x", Decision::Block},
      {"https://" + kWebsite + "/play;a/payment-1;b", Decision::Block},
      {"https://" + kWebsite + "/news/..;/supporters", Decision::Block},
      {"https://" + kWebsite + "/%2573upporters", Decision::OpenExternal},
      {"https://" + kWebsite + "/supporters%2fx", Decision::OpenExternal},
      {"https://" + kWebsite + "/news;supporters", Decision::OpenExternal},
      // Hosts are compared in their serialised form: lower case, ASCII, percent-decoded.
      {"https://" + upper(kWww) + "/supporters", Decision::Block},
      {"https://PayPal.COM/", Decision::Block},
      {"https://\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x99\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x8C.com/",
       Decision::Block},                                              // full-width letters
      {"https://pay\xE3\x80\x82" + kWebsite + "/", Decision::Block},  // ideographic full stop
      {"https://pay%2E" + kWebsite + "/", Decision::Block},
      // Cyrillic a: another host; blocked where the system offers no IDNA (Windows without
      // icu.dll).
      {"https://www.p\xD0\xB0ypal.com/",
       idna_available() ? Decision::OpenExternal : Decision::Block},
      // Trailing dots name the same host to the resolver.
      {"https://" + kPay + "./", Decision::Block},
      {"https://" + kPay + "../", Decision::Block},
      {"https://paypal.com.../", Decision::Block},
      {"https://" + kWebsite + "../supporters", Decision::Block},
      {"https://www.paypal.com./", Decision::Block},
      {"https://paypal.com.:443/", Decision::Block},
      {"https://" + kWebsite + "./supporters", Decision::Block},
      {"https://" + kWww + "./play/payment-gold", Decision::Block},
      // IPv4 shorthand is an ordinary web address.
      {"https://0x7f.1/", Decision::OpenExternal},
      {"http://2130706433/", Decision::OpenExternal},
      // User information anywhere in the authority blocks; empty user information is none.
      {"https://player@" + kGame + "/", Decision::Block},
      {"https://:secret@" + kGame + "/", Decision::Block},
      {"https://player:secret@" + kGame + "/", Decision::Block},
      {"https://" + kGame + "@evil.example/", Decision::Block},
      {"https://" + kGame + ":443@evil.example/", Decision::Block},
      {"https://a@b@" + kGame + "/", Decision::Block},
      {"https://%40@" + kGame + "/", Decision::Block},
      {"https://player@" + kWebsite + "/", Decision::Block},
      {"https://:@" + kGame + "/", Decision::Allow},
      {"mailto:player@" + kGame, Decision::OpenExternal},
  };
  // The game address goes through the same parser as the texts above, so both sides are compared
  // in parsed form, as with the upper-case and ":0443" spellings of the first table.
  const auto game = game_address();
  for (const auto& test : cases) {
    EXPECT_EQ(decision_name(classify_url(test.address, game)), decision_name(test.decision))
        << test.address;
  }
}

// Each test gets a fresh fake app, so the log holds only the links opened by that test.
class NavigationHooks : public ::testing::Test {
 protected:
  // Keeps the order of opening. The prefix "open_link " is 10 characters long, so substr(10)
  // leaves just the address, and log lines of other kinds are passed over.
  std::vector<string> opened() const {
    std::vector<string> links;
    for (const auto& line : fake.shell->log()) {
      if (line.starts_with("open_link ")) links.push_back(line.substr(10));
    }
    return links;
  }

  testing::FakeApp fake;
};

TEST_F(NavigationHooks, NavigationStaysOnTheGameAndSendsTheRestOut) {
  // The hook answers true when the window itself may load the address. On false nothing loads
  // there, and the address has either gone to the system or been dropped.
  auto hook = make_navigation_hook(fake.app, game_address());
  EXPECT_TRUE(hook("https://" + kGame + "/lobby"));
  EXPECT_TRUE(hook("about:blank"));
  EXPECT_TRUE(opened().empty());

  EXPECT_FALSE(hook("HTTPS://" + upper(kWebsite)));
  // The system receives the parsed form, not the text given: scheme and host in lower case and the
  // missing path filled in as "/".
  EXPECT_EQ(opened(), std::vector<string>{"https://" + kWebsite + "/"});

  EXPECT_FALSE(hook("https://" + kPay + "/checkout"));
  EXPECT_FALSE(hook("javascript:alert(1)"));
  // Still the one link from before, so blocked addresses are refused without being passed on.
  EXPECT_EQ(opened().size(), 1u);
}

TEST_F(NavigationHooks, NewWindowIsHandedToTheSystemUnlessBlocked) {
  // Unlike the navigation hook, this one sends allowed addresses to the system as well: the game's
  // own help page and about:blank are opened there. The three blocked addresses leave no entry.
  auto hook = make_new_window_hook(fake.app, game_address());
  hook("https://" + kWww + "/news");
  hook("https://" + kGame + "/help");
  hook("about:blank");
  hook("https://" + kPay + "/");
  hook("https://" + kWebsite + "/supporters");
  hook("tel:+15550100");
  EXPECT_EQ(opened(), (std::vector<string>{"https://" + kWww + "/news",
                                           "https://" + kGame + "/help", "about:blank"}));
  // No log line begins with "create", so the request for a new window did not lead to one in the
  // app.
  for (const auto& line : fake.shell->log()) EXPECT_FALSE(line.starts_with("create"));
}

TEST_F(NavigationHooks, DownloadsGoToTheSystemAsWebAddressesUnlessBlocked) {
  // Seven downloads take three paths: two web addresses are opened, three blocked ones vanish
  // without a message, and the data and blob addresses are reported. Those two are allowed as
  // pages, so it takes a further check in the hook to keep them from the system.
  auto hook = make_download_hook(fake.app, game_address());
  ::testing::internal::CaptureStderr();
  hook("https://" + kGame + "/saves/slot1.bin");
  hook("https://" + kWww + "/manual.pdf");
  hook("https://" + kPay + "/invoice.pdf");
  hook("https://" + kWebsite + "/play/payment-gold/receipt");
  hook("https://player@" + kGame + "/save.bin");
  hook("data:application/octet-stream,secret");
  hook("blob:https://" + kGame + "/7d3c");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(opened(), (std::vector<string>{"https://" + kGame + "/saves/slot1.bin",
                                           "https://" + kWww + "/manual.pdf"}));
  // One line for each of the two, without the address, so the content of a data address does not
  // end up in the output.
  EXPECT_EQ(err,
            "a download that is no web address went nowhere\n"
            "a download that is no web address went nowhere\n");
}

TEST_F(NavigationHooks, FramesNeverRequestBlockedAddresses) {
  // The filter is made without the app, so it can only answer yes or no. An address that the
  // window would send to the browser, such as the video page, may load inside a frame; only
  // blocked ones are refused.
  auto may_navigate = make_frame_navigation_filter(game_address());
  EXPECT_TRUE(may_navigate("https://" + kGame + "/embed"));
  EXPECT_TRUE(may_navigate("https://video.example/player"));
  EXPECT_TRUE(may_navigate("about:blank"));
  EXPECT_FALSE(may_navigate("https://" + kPay + "/frame"));
  EXPECT_FALSE(may_navigate("https://www.paypal.com./checkout"));
  EXPECT_FALSE(may_navigate("https://user@" + kGame + "/"));
  EXPECT_TRUE(opened().empty());
}

TEST_F(NavigationHooks, EachHookKeepsTheGameAddressItWasMadeWith) {
  // The port is part of the origin and differs from the default, so the hook has to keep the whole
  // address and not just the host.
  auto other_game = url::parse("https://other-game.test:8443/");
  ASSERT_TRUE(other_game);
  auto hook = make_navigation_hook(fake.app, *other_game);
  EXPECT_TRUE(hook("https://other-game.test:8443/play"));
  // With another game address in force, the configured game host is an ordinary outside page and
  // goes to the system.
  EXPECT_FALSE(hook("https://" + kGame + "/"));
  EXPECT_EQ(opened(), std::vector<string>{"https://" + kGame + "/"});
}

TEST_F(NavigationHooks, FailedOpenIsOneLineOnStandardError) {
  // Makes the fake shell refuse links with this fixed text, which is why it also ends the message
  // about the website.
  fake.shell->fail_open_link("no handler for about");
  auto new_window = make_new_window_hook(fake.app, game_address());
  auto navigation = make_navigation_hook(fake.app, game_address());

  ::testing::internal::CaptureStderr();
  new_window("about:blank");
  // The answer stays false when the system could not open the link, so a failed hand-over does not
  // make the page load in the game window instead.
  EXPECT_FALSE(navigation("https://" + kWebsite + "/news"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "could not open about:blank: no handler for about\n"
            "could not open https://" +
                kWebsite + "/news: no handler for about\n");
}

TEST_F(NavigationHooks, OpenExternalNeverHandsOnTextThatIsNoAddress) {
  ::testing::internal::CaptureStderr();
  // A relative path has no scheme and does not parse as an address. The function reports it with
  // the text as given, and the shell is not called, as the empty list shows.
  open_external(fake.app, "../../etc/passwd");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "could not open ../../etc/passwd: not a valid address\n");
  EXPECT_TRUE(opened().empty());
}

}  // namespace
}  // namespace cinderhold::navigation
