// Feeds arbitrary bytes to the URL parser (with and without a base) and to the navigation
// decision. Besides crashes and hangs it checks that a parsed URL survives serialising: parsing
// its href again gives the same URL, and that a path read as a server reads it keeps no repeated
// slash, segment parameter or dot segment.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/config.h"
#include "navigation/navigation.h"
#include "navigation/normalise.h"
#include "url/url.h"

namespace {

using cinderhold::url::Url;

void check_round_trip(std::string_view input, const Url& url) {
  const std::string href = url.href();
  const auto again = cinderhold::url::parse(href);
  if (again && *again == url && again->href() == href) return;
  std::fprintf(stderr, "round trip changed the URL\ninput: %.*s\nhref:  %s\nagain: %s\n",
               static_cast<int>(input.size()), input.data(), href.c_str(),
               again ? again->href().c_str() : "(failure)");
  std::abort();
}

// The path a server serves has no repeated slash, no parameter and no dot segment left.
bool is_served_form(std::string_view served) {
  if (!served.starts_with('/') || served.find("//") != std::string_view::npos ||
      served.find(';') != std::string_view::npos) {
    return false;
  }
  for (std::string_view dots : {"/./", "/../"}) {
    if (served.find(dots) != std::string_view::npos) return false;
  }
  return !served.ends_with("/.") && !served.ends_with("/..");
}

void check_server_path(std::string_view path) {
  const std::string served = cinderhold::navigation::server_path(path);
  if (is_served_form(served)) return;
  std::fprintf(stderr, "server path not in served form\npath:   %.*s\nserved: %s\n",
               static_cast<int>(path.size()), path.data(), served.c_str());
  std::abort();
}

const Url& game_address() {
  static const Url game = *cinderhold::url::parse(cinderhold::config::kGameAddress);
  return game;
}

const Url& relative_base() {
  static const Url base = *cinderhold::url::parse("https://user:pw@base.test:8080/a/b/c?q#f");
  return base;
}

const Url& file_base() {
  static const Url base = *cinderhold::url::parse("file:///C:/dir/file");
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const Url* base : {static_cast<const Url*>(nullptr), &relative_base(), &file_base()}) {
    const auto url = base ? cinderhold::url::parse(input, *base) : cinderhold::url::parse(input);
    if (!url) continue;
    check_round_trip(input, *url);
    check_server_path(url->path());
    (void)url->origin_serialization();
  }
  check_server_path(input);
  (void)cinderhold::navigation::classify_url(input, game_address());
  return 0;
}
