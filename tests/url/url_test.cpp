#include "url/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "url/host.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace cinderhold::url {
namespace {

// Windows takes IDNA from the system's icu.dll, which older systems and Wine lack; there the
// tests that need it skip (tests/url/idna_windows_test.cpp covers that case).
#ifdef _WIN32
#define SKIP_WITHOUT_IDNA()                                                           \
  if (LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) == nullptr) { \
    GTEST_SKIP() << "no icu.dll on this system";                                      \
  }
#else
#define SKIP_WITHOUT_IDNA()
#endif

// Cases of the conformance file that this parser answers differently on purpose, with the reason.
const std::map<std::string, std::string> kKnownDifferences = {};

std::string search_of(const Url& url) {
  return url.query() && !url.query()->empty() ? "?" + *url.query() : "";
}
std::string hash_of(const Url& url) {
  return url.fragment() && !url.fragment()->empty() ? "#" + *url.fragment() : "";
}
std::string port_of(const Url& url) {
  return url.port() ? std::to_string(*url.port()) : "";
}
std::string host_of(const Url& url) {
  std::string host = url.host().value_or("");
  return url.port() ? host + ":" + port_of(url) : host;
}

// What the parser answered, in the shape of the conformance file's expectations.
std::map<std::string, std::string> components_of(const Url& url) {
  return {
      {"href", url.href()},
      {"origin", url.origin_serialization()},
      {"protocol", url.scheme() + ":"},
      {"username", url.username()},
      {"password", url.password()},
      {"host", host_of(url)},
      {"hostname", url.host().value_or("")},
      {"port", port_of(url)},
      {"pathname", url.path()},
      {"search", search_of(url)},
      {"hash", hash_of(url)},
  };
}

// Parses `input` against `base` (absent: no base), as a script's URL constructor does.
std::optional<Url> parse_with_base(const std::string& input, const nlohmann::json& base) {
  if (base.is_null()) return parse(input);
  auto base_url = parse(base.get<std::string>());
  if (!base_url) return std::nullopt;
  return parse(input, *base_url);
}

TEST(UrlConformance, EveryCaseOfTheWebPlatformTestData) {
  SKIP_WITHOUT_IDNA();
  std::ifstream file(URL_TEST_DATA);
  ASSERT_TRUE(file) << "missing " << URL_TEST_DATA << " (scripts/install-deps fetches it)";
  const auto cases = nlohmann::json::parse(file);
  int checked = 0;
  for (const auto& test : cases) {
    if (!test.is_object()) continue;  // comments
    const auto input = test.at("input").get<std::string>();
    if (kKnownDifferences.contains(input)) continue;
    ++checked;
    const auto url = parse_with_base(input, test.value("base", nlohmann::json()));
    if (test.value("failure", false)) {
      if (url) ADD_FAILURE() << "input '" << input << "' parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "input '" << input << "' failed; expected " << test.at("href");
      continue;
    }
    for (const auto& [name, actual] : components_of(*url)) {
      if (!test.contains(name)) continue;
      const auto expected = test.at(name).get<std::string>();
      if (actual != expected) {
        ADD_FAILURE() << "input '" << input << "' base " << test.value("base", nlohmann::json())
                      << ": " << name << " is '" << actual << "', expected '" << expected << "'";
      }
    }
  }
  EXPECT_GT(checked, 600);
}

// Serialising and parsing again gives the same URL, also for inputs the parser had to repair.
TEST(UrlParser, ReparsingTheSerialisationGivesTheSameUrl) {
  SKIP_WITHOUT_IDNA();
  for (const char* input : {"HTTP://EXAMPLE.com:80/a/../b/./c?x y#z w", "web+x:/.//p",
                            "file:///C|/dir/../..", "https://[::ffff:1.2.3.4]:8443/",
                            "https://bücher.example/ß", "sc://h%C3%A9/x", "web+x:opaque path"}) {
    auto url = parse(input);
    ASSERT_TRUE(url) << input;
    auto again = parse(url->href());
    ASSERT_TRUE(again) << url->href();
    EXPECT_EQ(*again, *url) << input;
  }
}

// Ill-formed UTF-8 is read as U+FFFD, as a decoder would, and never copied into the result.
TEST(UrlParser, IllFormedUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string input;
    std::optional<std::string> href;
  };
  const Case cases[] = {
      {"https://example.com/a\xff"
       "b",
       "https://example.com/a%EF%BF%BDb"},
      {"https://example.com/?\xe2\x82", "https://example.com/?%EF%BF%BD"},
      {"https://example.com/#\xed\xa0\x80", "https://example.com/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      // U+FFFD is not allowed in a domain.
      {"https://ex\xc3"
       "ample.com/",
       std::nullopt},
  };
  for (const auto& test : cases) {
    auto url = parse(test.input);
    ASSERT_EQ(url.has_value(), test.href.has_value()) << test.input;
    if (url) {
      EXPECT_EQ(url->href(), *test.href);
    }
  }
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Long domains go through IDNA a few labels at a time; the result must be that of one pass,
// including the bidi rule, which spans labels.
TEST(DomainToAscii, LongDomainsGiveTheResultOfOnePass) {
  SKIP_WITHOUT_IDNA();
  const std::string alef = "\xD7\x90";  // right-to-left
  EXPECT_EQ(domain_to_ascii(repeated("\xC3\xBC.", 600) + "com", false),
            repeated("xn--tda.", 600) + "com");
  EXPECT_EQ(domain_to_ascii(repeated("\xC3\xBC.", 600) + "com.", false),
            repeated("xn--tda.", 600) + "com.");
  // "1x" breaks the bidi rule, which applies only when some label is right-to-left.
  EXPECT_FALSE(domain_to_ascii("1x." + alef, false));
  EXPECT_TRUE(domain_to_ascii("1x.\xC3\xBC", false));
  EXPECT_FALSE(domain_to_ascii(alef + "." + repeated("b\xC3\xBC.", 600) + "1x.com", false));
  EXPECT_FALSE(domain_to_ascii("1x." + repeated("b\xC3\xBC.", 600) + alef, false));
  EXPECT_TRUE(domain_to_ascii(alef + "." + repeated("b\xC3\xBC.", 600) + "x1.com", false));
  EXPECT_TRUE(domain_to_ascii("1x." + repeated("b\xC3\xBC.", 600) + "com", false));
}

TEST(UrlParser, OriginTakesDefaultPortsAndIsOpaqueForOtherSchemes) {
  EXPECT_EQ(parse("https://Example.com:443/x")->origin(), (Origin{"https", "example.com", {}}));
  EXPECT_EQ(parse("http://example.com:8080")->origin(), (Origin{"http", "example.com", 8080}));
  EXPECT_EQ(parse("blob:https://a.example/id")->origin(), (Origin{"https", "a.example", {}}));
  for (const char* opaque :
       {"about:blank", "data:,x", "file:///tmp", "mailto:a@b", "blob:file:///x"}) {
    auto url = parse(opaque);
    ASSERT_TRUE(url) << opaque;
    EXPECT_FALSE(url->origin()) << opaque;
  }
}

}  // namespace
}  // namespace cinderhold::url
