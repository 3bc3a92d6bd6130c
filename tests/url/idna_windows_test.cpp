// IDNA on Windows comes from the system's icu.dll (Windows 10 1903 and later). Where it is missing
// (older systems, Wine), hosts that need IDNA processing fail to parse, so the navigation policy
// blocks them, and every other host parses as before.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "navigation/navigation.h"
#include "url/host.h"
#include "url/url.h"

namespace cinderhold::url {
namespace {

bool system_has_icu() {
  return LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
}

TEST(WindowsIdna, AsciiHostsParseWithOrWithoutIcu) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Game.Cinderhold.EXAMPLE/play", "https://game.cinderhold.example/play"},
      {"https://ex%41mple.com/", "https://example.com/"},
      {"http://0x7f.1:8080/", "http://127.0.0.1:8080/"},
      {"https://[::FFFF:1.2.3.4]/", "https://[::ffff:102:304]/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
  };
  for (const auto& [input, href] : cases) {
    auto url = parse(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->href(), href);
  }
  EXPECT_FALSE(parse("https://exa mple.com/"));
}

TEST(WindowsIdna, HostsThatNeedIdnaFollowTheSystemsIcu) {
  const char* inputs[] = {
      "https://b\xC3\xBC"
      "cher.example/",
      "https://fa\xC3\x9F.de/", "https://xn--bcher-kva.example/",
      "https://EXAMPLE\xEF\xBC\x8E"
      "com/"};
  const auto game = parse("https://game.cinderhold.example/");
  ASSERT_TRUE(game);
  if (system_has_icu()) {
    EXPECT_EQ(parse(inputs[0])->host(), "xn--bcher-kva.example");
    EXPECT_EQ(parse(inputs[1])->host(), "xn--fa-hia.de");  // nontransitional: ß stays
    EXPECT_EQ(parse(inputs[2])->host(), "xn--bcher-kva.example");
    EXPECT_EQ(parse(inputs[3])->host(), "example.com");
    return;
  }
  for (const char* input : inputs) {
    EXPECT_FALSE(parse(input)) << input;
    EXPECT_EQ(navigation::classify_url(input, *game), navigation::Decision::Block) << input;
  }
  EXPECT_FALSE(
      domain_to_ascii("b\xC3\xBC"
                      "cher.example",
                      false));
}

}  // namespace
}  // namespace cinderhold::url
