/*
 * Translates addresses between the engine, the content server and the command surface, and writes
 * the header lines of answers. Addresses are matched by their whole origin, as origin_text() cuts
 * it, and not by prefix, so a longer host name that merely begins with the internal one is not
 * taken for it.
 */
#include "shell/webview2/internal_origin.h"

namespace cinderhold::shell::webview2 {
namespace {

// "scheme://authority" of an address written by the engine; empty when it has no authority.
std::string_view origin_text(std::string_view address) {
  const std::size_t separator = address.find("://");
  if (separator == std::string_view::npos || separator == 0) return {};
  const std::size_t end = address.find_first_of("/?#", separator + 3);
  const std::string_view origin = address.substr(0, end);
  if (origin.size() == separator + 3) return {};
  return origin;
}

bool breaks_line(std::string_view value) {
  return value.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> internal_path(std::string_view address) {
  if (origin_text(address) != kInternalOrigin) return std::nullopt;
  std::string_view rest = address.substr(kInternalOrigin.size());
  // "/a?x#y" leaves "/a"; "?x" alone leaves nothing, which becomes "/".
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return std::string("/");
  return std::string(rest);
}

std::string start_address(std::string_view page, bool local) {
  if (!local) return std::string(page);
  std::string address(kInternalOrigin);
  // Without the slash, a page named a.html would run into the host name.
  if (page.empty() || page.front() != '/') address.push_back('/');
  address.append(page);
  return address;
}

std::string calling_page_address(std::string_view source) {
  if (origin_text(source) != kInternalOrigin) return std::string(source);
  std::string address(kLocalPagesOrigin);
  std::string_view rest = source.substr(kInternalOrigin.size());
  if (rest.empty() || rest.front() != '/') address.push_back('/');
  address.append(rest);
  return address;
}

std::string response_headers(const ContentResponse& response) {
  std::string headers;
  if (!breaks_line(response.content_type)) headers = "Content-Type: " + response.content_type;
  if (response.security_policy && !breaks_line(*response.security_policy)) {
    // No leading line break when the content type was left out.
    if (!headers.empty()) headers += "\r\n";
    headers += "Content-Security-Policy: " + *response.security_policy;
  }
  return headers;
}

bool same_caller(std::string_view current, std::string_view caller) {
  const std::string_view origin = origin_text(current);
  // Two different addresses without an origin would otherwise match through their empty origins.
  if (origin.empty()) return current == caller;
  return origin == origin_text(caller);
}

}  // namespace cinderhold::shell::webview2
