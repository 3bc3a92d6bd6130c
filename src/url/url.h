// A URL parser following the WHATWG URL Standard, and its serialisers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cinderhold::url {

class Url {
 public:
  // The href serialisation.
  std::string href() const;
  // ... scheme, username, password, host, port, path, query, fragment, origin (owner: url unit)
};

// The basic URL parser without a base; absent on failure.
std::optional<Url> parse(std::string_view input);
// With a base URL.
std::optional<Url> parse(std::string_view input, const Url& base);

}  // namespace cinderhold::url
