#include <array>
#include <optional>
#include <string>

#include "config/config.h"
#include "navigation/navigation.h"
#include "navigation/normalise.h"

namespace cinderhold::navigation {
namespace {

// The hosts the policy names, all in lower case.
constexpr std::string_view kPayPalDomain = config::kPayPalDomain;
constexpr std::string_view kPaymentHost = config::kPaymentHost;
constexpr std::string_view kWebsiteHost = config::kWebsiteHost;
constexpr std::string_view kWebsiteWwwHost = config::kWebsiteWwwHost;

constexpr std::array<std::string_view, 3> kInWindowSchemes = {"about", "data", "blob"};
constexpr std::array<std::string_view, 3> kExternalSchemes = {"https", "http", "mailto"};
constexpr std::array<std::string_view, 5> kTupleOriginSchemes = {"http", "https", "ws", "wss",
                                                                 "ftp"};

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& values) {
  for (std::string_view candidate : values) {
    if (value == candidate) return true;
  }
  return false;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The views of an address that the decision reads.
struct AddressView {
  std::string_view scheme;
  bool has_credentials = false;
  // The serialised host in lower case; empty when the address has none.
  std::string host;
  // The serialised path in lower case, percent-encoding kept.
  std::string path;
  // Scheme, host and port with the default port filled in; absent for an opaque origin.
  std::optional<url::Origin> origin;
};

AddressView view_of(const url::Url& url) {
  AddressView view;
  view.scheme = url.scheme();
  view.has_credentials = url.includes_credentials();
  view.host = ascii_lower(url.host().value_or(std::string()));
  view.path = ascii_lower(url.path());
  if (is_one_of(url.scheme(), kTupleOriginSchemes)) {
    view.origin = url::Origin{url.scheme(), view.host,
                              url.port() ? url.port() : url::default_port(url.scheme())};
  }
  return view;
}

bool is_paypal_host(std::string_view host) {
  if (host == kPayPalDomain) return true;
  return host.size() > kPayPalDomain.size() && host.ends_with(kPayPalDomain) &&
         host[host.size() - kPayPalDomain.size() - 1] == '.';
}

bool is_website_host(std::string_view host) {
  return host == kWebsiteHost || host == kWebsiteWwwHost;
}

// The website's payment and supporter pages.
bool is_blocked_website_path(std::string_view path) {
  return path.starts_with("/play/payment-") || path == "/supporters" ||
         path.starts_with("/supporters/");
}

// The path as written and the page a server serves for it: either one naming a payment or
// supporter page blocks, so reading the path as a server does only ever blocks more.
bool names_blocked_website_page(std::string_view path) {
  return is_blocked_website_path(path) || is_blocked_website_path(server_path(path));
}

}  // namespace

Decision classify_url(std::string_view address, const url::Url& game_address) {
  auto url = url::parse(address);
  if (!url) return Decision::Block;
  const AddressView view = view_of(*url);
  const std::string_view host = resolver_name(view.host);
  // 1. Blank, inline and blob pages load in the window.
  if (is_one_of(view.scheme, kInWindowSchemes)) return Decision::Allow;
  // 2. Credentials in the address never open.
  if (view.has_credentials) return Decision::Block;
  // 3-5. Payment pages never open.
  if (is_paypal_host(host)) return Decision::Block;
  if (host == kPaymentHost) return Decision::Block;
  if (is_website_host(host) && names_blocked_website_page(view.path)) return Decision::Block;
  // 6. The game's own origin stays in the window.
  const auto game_origin = view_of(game_address).origin;
  if (view.origin && game_origin && *view.origin == *game_origin) return Decision::Allow;
  // 7. Other web and mail addresses go to the system.
  if (is_one_of(view.scheme, kExternalSchemes)) return Decision::OpenExternal;
  // 8. Everything else is dropped.
  return Decision::Block;
}

std::string_view decision_name(Decision decision) {
  switch (decision) {
    case Decision::Allow:
      return "Allow";
    case Decision::OpenExternal:
      return "OpenExternal";
    case Decision::Block:
      return "Block";
  }
  return "Block";
}

}  // namespace cinderhold::navigation
