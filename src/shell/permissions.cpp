/*
 * Decides by comparing text: the requester's and the window's addresses are both cut down to their
 * origins, which must be equal and not empty for a grantable kind.
 */
#include "shell/permissions.h"

namespace cinderhold::shell {

std::string_view address_origin(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  // Capital letters are refused, because a serialised scheme is in lower case.
  for (char c : address.substr(0, colon)) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!allowed) return {};
  }
  if (address.substr(colon + 1, 2) != "//") return {};
  const std::size_t host_start = colon + 3;
  std::size_t end = address.find_first_of("/?#", host_start);
  if (end == std::string_view::npos) end = address.size();
  std::string_view authority = address.substr(host_start, end - host_start);
  // User information never makes an origin of its own.
  if (authority.find('@') != std::string_view::npos) return {};
  if (authority.empty()) return {};
  return address.substr(0, end);
}

bool permission_granted(Permission kind, std::string_view requester,
                        std::string_view window_address) {
  switch (kind) {
    case Permission::Fullscreen:
    case Permission::Autoplay:
    case Permission::PointerLock:
      break;
    // A kind added to the enum stays denied until it is listed above.
    default:
      return false;
  }
  const std::string_view origin = address_origin(window_address);
  // Without the test for empty, two addresses that both lack an origin would count as equal.
  return !origin.empty() && address_origin(requester) == origin;
}

}  // namespace cinderhold::shell
