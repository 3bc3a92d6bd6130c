// How a web server and a resolver read the parts of an address that the payment rules compare.
// Pure functions over text.
#pragma once

#include <string>
#include <string_view>

namespace cinderhold::navigation {

// The page a web server maps a serialised path to, in lower case: escapes of unreserved characters
// (letters, digits, "-", ".", "_", "~") decoded, each segment's ";" parameters dropped, repeated
// slashes merged, and the "." and ".." segments that this brings out resolved. Every other escape
// stays as it is.
std::string server_path(std::string_view path);

// The name the resolver looks up: a host written with trailing dots ("example.com..") is the same
// host as without them.
std::string_view resolver_name(std::string_view host);

}  // namespace cinderhold::navigation
