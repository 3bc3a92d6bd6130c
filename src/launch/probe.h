// The launch probe: one HTTP agent asks the website root and the game address for their status,
// and a pure decision turns the two answers into a `LaunchOutcome`.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launch/outcome.h"

namespace cinderhold::launch {

// How long one request may take from its start to the arrival of the final response head.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{12000};
inline constexpr int kMaxRedirects = 10;

// What one request brought back: the status of the final response after redirects, or, when no
// response arrived, the reason.
struct ProbeAnswer {
  std::optional<int> status;
  std::string failure;
};

// The decision over the answers of the website root and of the game address.
LaunchOutcome decide_outcome(const ProbeAnswer& website, const ProbeAnswer& game);

// Reads one environment variable; absent when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvironmentLookup process_environment();

// The proxy the agent uses and the hosts it reaches directly; empty texts mean none.
struct ProxySettings {
  std::string proxy;
  std::string no_proxy;
  bool operator==(const ProxySettings&) const = default;
};

// Whether the agent can use `address` (already trimmed) as its proxy: an optional scheme it speaks
// (http, https, socks4, socks4a, socks5, socks5h), optional user information, a host name or an
// IP address, an optional port from 1 to 65535, and no blank or control character anywhere.
bool is_usable_proxy_address(std::string_view address);

// The first usable proxy of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy, and the first non-empty of NO_PROXY, no_proxy.
ProxySettings select_proxy(const EnvironmentLookup& environment);

// The root certificates compiled into the launcher (PEM).
std::span<const std::byte> built_in_roots();

struct ProbeOptions {
  std::chrono::milliseconds time_limit = kProbeTimeLimit;
  // PEM certificates of the only authorities the agent trusts; none trusts nobody.
  std::span<const std::byte> trusted_roots;
  EnvironmentLookup environment;
  std::string user_agent;
};

// The agent of a real launch: the built-in roots, the process environment, the launcher's user
// agent.
ProbeOptions launcher_probe_options();

// One HTTP/1.1 client over TLS for the requests of one launch check. Not for concurrent use.
class ProbeAgent {
 public:
  explicit ProbeAgent(const ProbeOptions& options);
  ~ProbeAgent();
  ProbeAgent(const ProbeAgent&) = delete;
  ProbeAgent& operator=(const ProbeAgent&) = delete;

  // GETs the https address, follows at most kMaxRedirects redirects (https only) and stops once
  // the final response head has arrived, all within the time limit; no body is ever read, not
  // even a redirect's.
  ProbeAnswer status_of(const std::string& address);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Asks the website root, then the game address, and decides.
LaunchOutcome probe(std::string_view website_root, std::string_view game_address,
                    const ProbeOptions& options);

}  // namespace cinderhold::launch
