/*
 * Asks each address for its HTTP status through one libcurl handle, which the constructor
 * configures once and both requests reuse. Per request only the address and a fresh HeadWatch
 * change; the header callback fills the watch and aborts the transfer at the final response head,
 * and status_of turns that deliberate abort back into a status. The proxy and the trusted roots
 * come from ProbeOptions. The decision reads the two statuses alone, so a failure text never
 * affects the outcome.
 */
#include "launch/probe.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "config/config.h"

namespace cinderhold::launch {

namespace detail {
extern const unsigned char kBuiltInRoots[];
extern const std::size_t kBuiltInRootsSize;
}  // namespace detail

namespace {

constexpr std::array<std::string_view, 6> kProxyVariables = {
    "ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
constexpr std::array<std::string_view, 2> kNoProxyVariables = {"NO_PROXY", "no_proxy"};
// Lower case only, because is_usable_proxy lowers the scheme before looking it up here.
constexpr std::array<std::string_view, 6> kProxySchemes = {"http",    "https",  "socks4",
                                                           "socks4a", "socks5", "socks5h"};

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned parameter matters: std::tolower is undefined for negative values other than EOF,
  // which a plain char may hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The prefix must be given in lower case, since only the text is lowered.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// A proxy address the agent can use: a host, optionally behind a scheme the agent speaks.
bool is_usable_proxy(std::string_view address) {
  if (address.empty()) return false;
  auto separator = address.find("://");
  // A bare "proxy:8080" passes: libcurl treats a proxy without a scheme as an HTTP proxy.
  if (separator == std::string_view::npos) return true;
  std::string scheme = lower(address.substr(0, separator));
  bool known = std::find(kProxySchemes.begin(), kProxySchemes.end(), scheme) != kProxySchemes.end();
  return known && !trim(address.substr(separator + 3)).empty();
}

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Follows the response heads of one request. The head of the final response (not informational,
// not a redirect the agent follows) ends the transfer before any of the body is received.
struct HeadWatch {
  int status = 0;
  bool has_location = false;
  // Between a head's status line and its blank line: a header line there is never a status line,
  // whatever it looks like.
  bool in_head = false;
  bool final_head_complete = false;
};

// libcurl calls this once for each complete header line, including the status line and the blank
// line that closes a head. Returning the line's length lets the transfer go on; returning another
// count makes it fail with CURLE_WRITE_ERROR.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& watch = *static_cast<HeadWatch*>(user);
  const std::size_t length = size * count;
  std::string_view line = trim(std::string_view(data, length));

  if (!watch.in_head) {
    watch.in_head = true;
    // Each head starts afresh, so the Location of a redirect cannot leak into the response that
    // follows it.
    watch.status = 0;
    watch.has_location = false;
    auto space = line.find(' ');
    // For "HTTP/1.1 301 Moved" the space is at 8, so the line needs at least 12 characters and the
    // code is "301", giving 3 * 100 + 0 * 10 + 1. A line without three digits there leaves the
    // status at 0.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::string_view code = line.substr(space + 1, 3);
      if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        watch.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
      }
    }
    return length;
  }
  if (starts_with_ignoring_case(line, "location:")) {
    watch.has_location = !trim(line.substr(9)).empty();
    return length;
  }
  if (!line.empty()) return length;

  watch.in_head = false;
  // A status of 0, from an unreadable status line, also lands here and does not end the transfer.
  const bool informational = watch.status < 200;
  // A 3xx without a Location, such as 304, leads nowhere and therefore counts as the final
  // response.
  const bool followed_redirect = watch.status >= 300 && watch.status < 400 && watch.has_location;
  if (informational || followed_redirect) return length;
  watch.final_head_complete = true;
  return 0;  // stops the transfer: the body is not wanted
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

}  // namespace

LaunchOutcome decide_outcome(const ProbeAnswer& website, const ProbeAnswer& game) {
  // 426 from either host wins over everything else, even when the other gave no answer: an empty
  // optional compares unequal to 426. Beyond that the website has no say, so a website at 500 and
  // a game host at 404 still give Game.
  if (website.status == 426 || game.status == 426) return LaunchOutcome::Update;
  if (!game.status) return LaunchOutcome::Maintenance;
  if (*game.status >= 500 && *game.status <= 599) return LaunchOutcome::Maintenance;
  return LaunchOutcome::Game;
}

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

ProxySettings select_proxy(const EnvironmentLookup& environment) {
  ProxySettings settings;
  if (!environment) return settings;
  for (std::string_view name : kProxyVariables) {
    auto value = environment(name);
    if (!value) continue;
    std::string_view address = trim(*value);
    if (!is_usable_proxy(address)) continue;
    settings.proxy = std::string(address);
    break;
  }
  for (std::string_view name : kNoProxyVariables) {
    auto value = environment(name);
    if (!value || trim(*value).empty()) continue;
    settings.no_proxy = std::string(trim(*value));
    break;
  }
  return settings;
}

std::span<const std::byte> built_in_roots() {
  return {reinterpret_cast<const std::byte*>(detail::kBuiltInRoots), detail::kBuiltInRootsSize};
}

ProbeOptions launcher_probe_options() {
  ProbeOptions options;
  options.trusted_roots = built_in_roots();
  options.environment = process_environment();
  options.user_agent = std::string(config::kUserAgent);
  return options;
}

struct ProbeAgent::Handle {
  struct Cleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  };
  std::unique_ptr<CURL, Cleanup> curl;
  // libcurl keeps a pointer to this buffer; it stays valid because the Handle lives on the heap as
  // long as the agent does.
  char error[CURL_ERROR_SIZE] = {};
  // No root set given: on Windows the TLS layer (Schannel) would fall back to the system's store.
  bool trusts_nobody = false;
};

ProbeAgent::ProbeAgent(const ProbeOptions& options) : handle_(std::make_unique<Handle>()) {
  ensure_curl_initialised();
  handle_->curl.reset(curl_easy_init());
  CURL* curl = handle_->curl.get();
  if (curl == nullptr) return;

  const ProxySettings proxy = select_proxy(options.environment);
  // Empty texts switch off the client's own reading of the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  // Without this, a proxy's own "200" reply to CONNECT would reach on_header_line and be taken for
  // the final head, before the host was even asked.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  // The limit covers one whole request, with its redirects, and starts again for the next one.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count()));
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);

  // Trust exactly the given roots, for the hosts and for an https proxy alike.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  handle_->trusts_nobody = options.trusted_roots.empty();
  if (!options.trusted_roots.empty()) {
    // CURL_BLOB_COPY makes libcurl take its own copy, so the caller's bytes need not outlive the
    // constructor. The const_cast is there because curl_blob holds a plain void pointer.
    curl_blob roots{const_cast<std::byte*>(options.trusted_roots.data()),
                    options.trusted_roots.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO_BLOB, &roots);
  }
}

// Defined here because Handle is an incomplete type in the header, and unique_ptr needs the full
// type to delete it.
ProbeAgent::~ProbeAgent() = default;

ProbeAnswer ProbeAgent::status_of(const std::string& address) {
  CURL* curl = handle_->curl.get();
  if (curl == nullptr) return {std::nullopt, "the HTTP client could not be created"};
  if (handle_->trusts_nobody) return {std::nullopt, "no root certificate is trusted"};

  HeadWatch watch;
  // Cleared so that a message from the previous request cannot be reported for this one.
  handle_->error[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &watch);
  CURLcode result = curl_easy_perform(curl);
  // The watch is a local variable, so the reused handle must not keep pointing to it.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);

  // CURLE_WRITE_ERROR is the normal result here, caused by the callback returning 0. The flag
  // tells that stop apart from a real failure.
  if (watch.final_head_complete && (result == CURLE_OK || result == CURLE_WRITE_ERROR)) {
    return {watch.status, {}};
  }
  if (result == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) return {static_cast<int>(status), {}};
    return {std::nullopt, "no response status"};
  }
  // The buffer holds the more specific message but can be empty; the generic text for the code
  // then stands in.
  std::string failure = handle_->error[0] != '\0' ? handle_->error : curl_easy_strerror(result);
  return {std::nullopt, std::move(failure)};
}

LaunchOutcome probe(std::string_view website_root, std::string_view game_address,
                    const ProbeOptions& options) {
  ProbeAgent agent(options);
  // The requests run one after the other, so with the default limit of 12 s each the probe can
  // take about 24 s.
  ProbeAnswer website = agent.status_of(std::string(website_root));
  ProbeAnswer game = agent.status_of(std::string(game_address));
  return decide_outcome(website, game);
}

}  // namespace cinderhold::launch
