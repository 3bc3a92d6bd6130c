/*
 * Rewrites paths and host names into one plain form, so that different spellings of the same page
 * or host compare equal. server_path first decodes and lowers the whole path, then splits it and
 * resolves its segments; resolver_name only drops trailing dots from a host.
 */
#include "navigation/normalise.h"

#include <vector>

namespace cinderhold::navigation {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lower case, with the escapes of unreserved characters decoded.
std::string decode_unreserved(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An escape cut off by the end of the path is kept as written.
    if (path[i] == '%' && i + 2 < path.size()) {
      const int high = hex_value(path[i + 1]);
      const int low = hex_value(path[i + 2]);
      if (high >= 0 && low >= 0) {
        const char byte = static_cast<char>(high * 16 + low);
        // "%70" gives 7 * 16 + 0 = 112, the letter p. "%2f" stays escaped, so it never becomes a
        // separator. Decoding is a single pass: "%2570" remains "%2570".
        if (is_unreserved(byte)) {
          decoded.push_back(ascii_lower(byte));
          i += 2;
          continue;
        }
      }
    }
    decoded.push_back(ascii_lower(path[i]));
  }
  return decoded;
}

}  // namespace

std::string server_path(std::string_view path) {
  // Decoding comes before splitting so that "%2e%2e" acts as "..". The segments are views into
  // this string, which must live until the result is built.
  const std::string decoded = decode_unreserved(path);
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  std::vector<std::string_view> segments;
  // A path whose last segment is empty, "." or ".." names a folder: it keeps its final slash.
  bool folder = false;
  for (;;) {
    const std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    // Drops parameters: "/play;x=1/payment-2" becomes "/play/payment-2".
    segment = segment.substr(0, segment.find(';'));
    folder = segment.empty() || segment == "." || segment == "..";
    if (segment == "..") {
      // A ".." at the root has nothing to remove and is ignored.
      if (!segments.empty()) segments.pop_back();
    } else if (!folder) {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string normal;
  normal.reserve(decoded.size() + 1);
  for (std::string_view segment : segments) normal.append("/").append(segment);
  // "/a/../supporters/." gives "/supporters/", and an empty path gives "/".
  if (normal.empty() || folder) normal.push_back('/');
  return normal;
}

// "example.com." and "example.com" name the same host in DNS. The result is a view into the
// argument, empty if that held only dots.
std::string_view resolver_name(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  return host;
}

}  // namespace cinderhold::navigation
