// The probe of the Windows build (libcurl with Schannel) under Wine against hosts and proxies that
// misbehave (tests/launch/hostile_hosts.py, run on the build machine's side by windows_hosts.py):
// every request ends, and the decision is the one the Linux build makes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "launch/probe.h"

namespace cinderhold::launch {
namespace {

// Reads a list such as "open=4001,tls-silent=4002" into a map from behaviour to port. An entry
// without an equals sign is skipped, and an unset variable gives an empty map, which the test
// rejects first. The ports stay text because they are only put into addresses.
std::map<std::string, std::string> hostile_ports() {
  std::map<std::string, std::string> ports;
  const char* text = std::getenv("LAUNCH_TEST_HOSTILE");
  std::stringstream entries(text == nullptr ? "" : text);
  for (std::string entry; std::getline(entries, entry, ',');) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos) ports[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return ports;
}

std::string read_text(const char* path) {
  // The path comes straight from getenv, which returns null for an unset variable, and a null
  // pointer must not reach the stream's constructor.
  std::ifstream in(path == nullptr ? "" : path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct HostileRow {
  const char* proxy;  // empty: direct
  const char* website;
  const char* game;
  LaunchOutcome expected;
};

constexpr LaunchOutcome kGame = LaunchOutcome::Game;
constexpr LaunchOutcome kUpdate = LaunchOutcome::Update;
constexpr LaunchOutcome kMaintenance = LaunchOutcome::Maintenance;

TEST(WindowsHostileProbe, EveryMisbehaviourEndsWithTheLaunchDecision) {
  const auto ports = hostile_ports();
  ASSERT_FALSE(ports.empty()) << "run through tests/launch/windows_hosts.py --hostile";
  const std::string authority = read_text(std::getenv("LAUNCH_TEST_AUTHORITY"));
  ASSERT_FALSE(authority.empty());
  // Only a view: authority has to outlive each agent that is given these roots.
  const std::span<const std::byte> roots(reinterpret_cast<const std::byte*>(authority.data()),
                                         authority.size());
  // By name: Schannel matches only the DNS names of the hosts' certificate.
  auto address = [&](const std::string& behaviour) {
    // at() throws for a behaviour without a port, so a misspelt row fails the test instead of
    // probing a wrong address.
    return "https://localhost:" + ports.at(behaviour) + "/";
  };

  const HostileRow rows[] = {
      {"", "open", "drip-status", kMaintenance},
      {"", "open", "garbage-status", kMaintenance},
      {"", "open", "status-not-a-number", kMaintenance},
      {"", "open", "status-four-digits-426", kMaintenance},
      {"", "open", "header-without-colon", kMaintenance},
      {"", "open", "status-line-as-header-500", kMaintenance},
      {"", "open", "status-like-header-426", kGame},
      {"", "open", "status-like-header-200", kUpdate},
      {"", "open", "endless-header-line", kMaintenance},
      {"", "open", "endless-header-lines", kMaintenance},
      {"", "open", "endless-informational", kMaintenance},
      {"", "open", "tls-silent", kMaintenance},
      {"", "open", "tls-partial-hello", kMaintenance},
      {"", "open", "tls-plaintext", kMaintenance},
      {"", "open", "loop-a", kMaintenance},
      {"", "tls-silent", "outdated", kUpdate},
      {"", "outdated", "drip-status", kUpdate},
      {"proxy-tunnel", "outdated", "open", kUpdate},
      {"proxy-tunnel", "open", "drip-status", kMaintenance},
      {"proxy-refuse-426", "open", "open", kMaintenance},
      {"proxy-stall", "open", "open", kMaintenance},
  };
  // The rows share one test, and the check at the end is an EXPECT, so one failing row does not
  // keep the later ones from running.
  for (const HostileRow& row : rows) {
    ProbeOptions options;
    options.trusted_roots = roots;
    options.user_agent = std::string(config::kUserAgent);
    options.time_limit = std::chrono::seconds(2);
    // The proxy is spoken to in plain HTTP, with no certificate to match, so its numeric address
    // will do here.
    const std::string proxy = *row.proxy == '\0' ? "" : "http://127.0.0.1:" + ports.at(row.proxy);
    // Only HTTPS_PROXY is ever answered, so settings of the surrounding system have no influence.
    // The lambda owns its copy of the address.
    options.environment = [proxy](std::string_view name) -> std::optional<std::string> {
      if (name == "HTTPS_PROXY" && !proxy.empty()) return proxy;
      return std::nullopt;
    };
    // A new agent for each row, so that no proxy setting or connection carries over from the row
    // before.
    ProbeAgent agent(options);
    const ProbeAnswer website = agent.status_of(address(row.website));
    const ProbeAnswer game = agent.status_of(address(row.game));
    // The two requests and the decision are made separately, rather than through probe(), so that
    // a failing row can print both answers. A request that got no status prints as 0.
    EXPECT_EQ(decide_outcome(website, game), row.expected)
        << "proxy '" << row.proxy << "', website " << row.website << ": "
        << website.status.value_or(0) << " " << website.failure << "; game " << row.game << ": "
        << game.status.value_or(0) << " " << game.failure;
  }
}

}  // namespace
}  // namespace cinderhold::launch
