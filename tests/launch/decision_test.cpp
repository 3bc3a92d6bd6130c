#include <gtest/gtest.h>

#include <map>
#include <string>

#include "launch/probe.h"

namespace cinderhold::launch {
namespace {

ProbeAnswer status(int code) {
  return {code, {}};
}
ProbeAnswer failed() {
  return {std::nullopt, "connection refused"};
}

TEST(DecideOutcome, FollowsTheDecisionTable) {
  struct Row {
    ProbeAnswer website;
    ProbeAnswer game;
    LaunchOutcome expected;
  };
  const Row rows[] = {
      {status(426), status(200), LaunchOutcome::Update},
      {status(426), failed(), LaunchOutcome::Update},
      {status(426), status(503), LaunchOutcome::Update},
      {status(200), status(426), LaunchOutcome::Update},
      {failed(), status(426), LaunchOutcome::Update},
      {status(200), status(500), LaunchOutcome::Maintenance},
      {status(200), status(599), LaunchOutcome::Maintenance},
      {failed(), failed(), LaunchOutcome::Maintenance},
      {status(503), failed(), LaunchOutcome::Maintenance},
      {status(200), status(200), LaunchOutcome::Game},
      {status(503), status(200), LaunchOutcome::Game},
      {failed(), status(404), LaunchOutcome::Game},
      {status(200), status(499), LaunchOutcome::Game},
      {status(200), status(600), LaunchOutcome::Game},
      {status(500), status(302), LaunchOutcome::Game},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "website " << row.website.status.value_or(-1) << ", game "
                                      << row.game.status.value_or(-1));
    EXPECT_EQ(decide_outcome(row.website, row.game), row.expected);
  }
}

EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(SelectProxy, TakesTheFirstUsableVariableInOrder) {
  struct Row {
    std::map<std::string, std::string> environment;
    ProxySettings expected;
  };
  const Row rows[] = {
      {{}, {}},
      {{{"http_proxy", "http://low:1"}}, {"http://low:1", ""}},
      {{{"http_proxy", "http://low:1"}, {"HTTP_PROXY", "http://upper:1"}}, {"http://upper:1", ""}},
      {{{"HTTPS_PROXY", "http://secure:1"}, {"HTTP_PROXY", "http://plain:1"}},
       {"http://secure:1", ""}},
      {{{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:1"}}, {"http://b:1", ""}},
      {{{"ALL_PROXY", "socks5h://all:1080"}, {"HTTPS_PROXY", "http://secure:1"}},
       {"socks5h://all:1080", ""}},
      {{{"all_proxy", "proxy.lan:3128"}, {"https_proxy", "http://secure:1"}},
       {"proxy.lan:3128", ""}},
      // Empty, blank and unusable values are passed over.
      {{{"ALL_PROXY", ""},
        {"all_proxy", "   "},
        {"HTTPS_PROXY", "ftp://files:21"},
        {"https_proxy", "http://"},
        {"HTTP_PROXY", " http://usable:8080 "}},
       {"http://usable:8080", ""}},
      {{{"ALL_PROXY", "http://no host:1"},
        {"all_proxy", "http://:3128"},
        {"HTTPS_PROXY", "proxy lan"},
        {"https_proxy", "http://user@"},
        {"HTTP_PROXY", "http://usable:8080"}},
       {"http://usable:8080", ""}},
      {{{"HTTPS_PROXY", "http://secure:1"},
        {"NO_PROXY", "game.example,.internal"},
        {"no_proxy", "other"}},
       {"http://secure:1", "game.example,.internal"}},
      {{{"NO_PROXY", ""}, {"no_proxy", "localhost"}}, {"", "localhost"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "expecting proxy '" << row.expected.proxy << "'");
    EXPECT_EQ(select_proxy(environment_of(row.environment)), row.expected);
  }
}

TEST(ProxyAddress, IsUsableOnlyWithAHost) {
  struct Row {
    const char* address;
    bool usable;
  } rows[] = {
      {"proxy.lan:3128", true},
      {"http://proxy.lan:3128", true},
      {"HTTPS://proxy.lan", true},
      {"socks5h://user:pass@proxy.lan:1080", true},
      {"http://proxy.lan:3128/", true},
      {"http://10.0.0.1:8080", true},
      {"http://[::1]:3128", true},
      {"http://[fe80::1%25eth0]", true},
      {"http://xn--bcher-kva.example:80", true},
      {"", false},
      {"http://", false},
      {"http://:3128", false},
      {"http://user@:3128", false},
      {"http://proxy.lan:", false},
      {"http://proxy lan:3128", false},
      {"proxy.lan 3128", false},
      {"http://proxy.lan:3128 extra", false},
      {"http://proxy.lan:0", false},
      {"http://proxy.lan:65536", false},
      {"http://proxy.lan:80a", false},
      {"http://[::1", false},
      {"http://[]:80", false},
      {"http://[::1]x", false},
      {"http://...", false},
      {"http://pro\txy", false},
      {"http://pro\x01xy", false},
      {"ftp://files:21", false},
      {"://proxy.lan", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(is_usable_proxy_address(row.address), row.usable) << row.address;
}

TEST(LauncherProbeOptions, TrustTheBuiltInRootsAndWaitTwelveSeconds) {
  ProbeOptions options = launcher_probe_options();
  std::string_view roots(reinterpret_cast<const char*>(options.trusted_roots.data()),
                         options.trusted_roots.size());
  EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_GT(roots.size(), 100'000u);
  EXPECT_EQ(options.time_limit, std::chrono::seconds(12));
  EXPECT_EQ(options.user_agent, "Cinderhold/1.0.11");
}

}  // namespace
}  // namespace cinderhold::launch
