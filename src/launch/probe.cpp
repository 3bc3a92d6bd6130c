#include "launch/probe.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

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
constexpr std::array<std::string_view, 6> kProxySchemes = {"http",    "https",  "socks4",
                                                           "socks4a", "socks5", "socks5h"};

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reads the response heads of one exchange. The first head that is not informational ends the
// transfer before any of its body is received, whether it is the final answer or a redirect: a
// redirect's body is never read, the agent follows it with a new exchange.
struct HeadWatch {
  int status = 0;
  // The first Location header of the head, trimmed.
  std::string location;
  bool has_location = false;
  // Between a head's status line and its blank line: a header line there is never a status line,
  // whatever it looks like.
  bool in_head = false;
  bool head_complete = false;

  bool is_redirect() const { return status >= 300 && status < 400 && !location.empty(); }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& watch = *static_cast<HeadWatch*>(user);
  const std::size_t length = size * count;
  std::string_view line = trim(std::string_view(data, length));

  if (!watch.in_head) {
    watch.in_head = true;
    watch.status = 0;
    watch.location.clear();
    watch.has_location = false;
    auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::string_view code = line.substr(space + 1, 3);
      if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        watch.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
      }
    }
    return length;
  }
  if (starts_with_ignoring_case(line, "location:")) {
    if (!watch.has_location) watch.location = std::string(trim(line.substr(9)));
    watch.has_location = true;
    return length;
  }
  if (!line.empty()) return length;

  watch.in_head = false;
  if (watch.status < 200) return length;
  watch.head_complete = true;
  return 0;  // stops the transfer: the body is not wanted
}

// The address a Location header points to, resolved against the address that answered it.
std::optional<std::string> redirect_target(const std::string& base, const std::string& location) {
  struct Cleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  std::unique_ptr<CURLU, Cleanup> url(curl_url());
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string target(text);
  curl_free(text);
  return target;
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// One request: it ends at the first response head that is not informational.
ProbeAnswer exchange(CURL* curl, char* error, const std::string& address,
                     std::chrono::milliseconds time_left, HeadWatch& watch) {
  error[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &watch);
  CURLcode result = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);

  if (watch.head_complete && (result == CURLE_OK || result == CURLE_WRITE_ERROR)) {
    return {watch.status, {}};
  }
  if (result == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) return {static_cast<int>(status), {}};
    return {std::nullopt, "no response status"};
  }
  std::string failure = error[0] != '\0' ? error : curl_easy_strerror(result);
  return {std::nullopt, std::move(failure)};
}

}  // namespace

LaunchOutcome decide_outcome(const ProbeAnswer& website, const ProbeAnswer& game) {
  if (website.status == 426 || game.status == 426) return LaunchOutcome::Update;
  if (!game.status) return LaunchOutcome::Maintenance;
  if (*game.status >= 500 && *game.status <= 599) return LaunchOutcome::Maintenance;
  return LaunchOutcome::Game;
}

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

bool is_usable_proxy_address(std::string_view address) {
  if (address.empty()) return false;
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  std::string_view authority = address;
  if (auto separator = address.find("://"); separator != std::string_view::npos) {
    std::string scheme = lower(address.substr(0, separator));
    if (std::find(kProxySchemes.begin(), kProxySchemes.end(), scheme) == kProxySchemes.end()) {
      return false;
    }
    authority = address.substr(separator + 3);
  }
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    const std::string_view literal = authority.substr(1, close - 1);
    const bool literal_ok = std::all_of(literal.begin(), literal.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%';
    });
    if (!literal_ok || literal.find(':') == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return false;
    if (!after.empty()) port = after.substr(1);
    if (after == ":") return false;
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return false;
  } else {
    host = authority;
  }
  if (host.empty()) return false;
  if (!host.starts_with('[')) {
    const bool name_ok = std::all_of(host.begin(), host.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return std::isalnum(byte) || c == '-' || c == '.' || c == '_' || byte >= 0x80;
    });
    if (!name_ok || host.find_first_not_of('.') == std::string_view::npos) return false;
  }
  if (port.empty()) return true;
  if (port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const int number = std::stoi(std::string(port));
  return number >= 1 && number <= 65535;
}

ProxySettings select_proxy(const EnvironmentLookup& environment) {
  ProxySettings settings;
  if (!environment) return settings;
  for (std::string_view name : kProxyVariables) {
    auto value = environment(name);
    if (!value) continue;
    std::string_view address = trim(*value);
    if (!is_usable_proxy_address(address)) continue;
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
  std::chrono::milliseconds time_limit{};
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
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Redirects are followed by status_of, one exchange each, so that no redirect's body is read.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  handle_->time_limit = options.time_limit;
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
    curl_blob roots{const_cast<std::byte*>(options.trusted_roots.data()),
                    options.trusted_roots.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO_BLOB, &roots);
  }
}

ProbeAgent::~ProbeAgent() = default;

ProbeAnswer ProbeAgent::status_of(const std::string& address) {
  CURL* curl = handle_->curl.get();
  if (curl == nullptr) return {std::nullopt, "the HTTP client could not be created"};
  if (handle_->trusts_nobody) return {std::nullopt, "no root certificate is trusted"};

  const auto deadline = std::chrono::steady_clock::now() + handle_->time_limit;
  std::string current = address;
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return {std::nullopt, "no final answer within " +
                                std::to_string(handle_->time_limit.count()) + " milliseconds"};
    }
    HeadWatch watch;
    ProbeAnswer answer = exchange(curl, handle_->error, current, left, watch);
    if (!answer.status || !watch.head_complete || !watch.is_redirect()) return answer;
    if (redirects == kMaxRedirects) {
      return {std::nullopt, "more than " + std::to_string(kMaxRedirects) + " redirects"};
    }
    auto target = redirect_target(current, watch.location);
    if (!target) return {std::nullopt, "a redirect to an unusable address"};
    current = std::move(*target);
  }
}

LaunchOutcome probe(std::string_view website_root, std::string_view game_address,
                    const ProbeOptions& options) {
  ProbeAgent agent(options);
  ProbeAnswer website = agent.status_of(std::string(website_root));
  ProbeAnswer game = agent.status_of(std::string(game_address));
  return decide_outcome(website, game);
}

}  // namespace cinderhold::launch
