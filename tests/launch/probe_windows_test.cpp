// The probe of the Windows build (libcurl with Schannel) under Wine, against the development game
// service on loopback, which tests/launch/windows_hosts.py runs on the build machine's side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "launch/probe.h"

namespace cinderhold::launch {
namespace {

// Turns an unset variable into an empty string, since building a std::string from a null pointer
// is undefined.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The service is started outside this program and serves all the tests, so the last answers stay
// in force; each test therefore sets its own before it probes.
class WindowsProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    website_ = environment("LAUNCH_TEST_WEBSITE");
    game_ = environment("LAUNCH_TEST_GAME");
    answers_ = environment("LAUNCH_TEST_ANSWERS");
    // One missing variable is enough to stop here, before any test body runs against an empty
    // address.
    ASSERT_FALSE(website_.empty() || game_.empty() || answers_.empty())
        << "run through tests/launch/windows_hosts.py";
    authority_ = read_text(environment("LAUNCH_TEST_AUTHORITY"));
    ASSERT_FALSE(authority_.empty());
    trusted_.assign(reinterpret_cast<const std::byte*>(authority_.data()),
                    reinterpret_cast<const std::byte*>(authority_.data()) + authority_.size());
    options_.trusted_roots = trusted_;
    options_.user_agent = std::string(config::kUserAgent);
    options_.environment = [](std::string_view) { return std::nullopt; };
    options_.time_limit = std::chrono::seconds(10);
  }

  void set_answers(const std::string& website, const std::string& game) {
    const std::filesystem::path file(answers_);
    // The temporary file lies beside the real one, so the rename stays on one file system and
    // swaps in a finished file. The stream is a temporary and has closed by then.
    const auto temporary = file.parent_path() / "answers.tmp";
    std::ofstream(temporary) << R"({"website": ")" << website << R"(", "game": ")" << game
                             << "\"}\n";
    std::filesystem::rename(temporary, file);
  }

  std::string website_, game_, answers_, authority_;
  std::vector<std::byte> trusted_;
  ProbeOptions options_;
};

struct OutcomeRow {
  const char* website;
  const char* game;
  LaunchOutcome expected;
};

// Calls status_of and decide_outcome separately instead of probe, so that a failing row can print
// the status and failure text of both hosts; a printed 0 stands for no status.
TEST_F(WindowsProbe, DecidesOnTheHostsAnswers) {
  const OutcomeRow rows[] = {
      {"200", "200", LaunchOutcome::Game},
      {"426", "200", LaunchOutcome::Update},
      {"200", "426", LaunchOutcome::Update},
      {"503", "200", LaunchOutcome::Game},
      {"200", "503", LaunchOutcome::Maintenance},
      {"200", "redirect:2:426", LaunchOutcome::Update},
      {"200", "untrusted", LaunchOutcome::Maintenance},
      {"200", "reset", LaunchOutcome::Maintenance},
  };
  for (const OutcomeRow& row : rows) {
    set_answers(row.website, row.game);
    // A new agent for each row keeps connections and other state of the previous row out of the
    // result.
    ProbeAgent agent(options_);
    const ProbeAnswer website = agent.status_of(website_);
    const ProbeAnswer game = agent.status_of(game_);
    EXPECT_EQ(decide_outcome(website, game), row.expected)
        << "website " << row.website << ": " << website.status.value_or(0) << " " << website.failure
        << "; game " << row.game << ": " << game.status.value_or(0) << " " << game.failure;
  }
}

TEST_F(WindowsProbe, TrustsOnlyTheGivenRoots) {
  set_answers("200", "200");
  // The success with the development authority comes first: it shows that the host answers, so the
  // failures that follow are down to the roots alone.
  ProbeAnswer ours = ProbeAgent(options_).status_of(game_);
  EXPECT_EQ(ours.status, 200) << ours.failure;

  // The built-in web roots never signed the development authority's certificates.
  ProbeAnswer foreign = ProbeAgent(launcher_probe_options()).status_of(game_);
  EXPECT_FALSE(foreign.status);
  // Schannel names the failed chain: "... CertGetCertificateChain trust error ...".
  EXPECT_NE(foreign.failure.find("Certificate"), std::string::npos) << foreign.failure;

  // No roots at all must refuse the host too, instead of falling back to another set of
  // certificates.
  options_.trusted_roots = {};
  EXPECT_FALSE(ProbeAgent(options_).status_of(game_).status);
}

TEST_F(WindowsProbe, HangingHostFailsAtTheTimeLimit) {
  set_answers("200", "hang");
  // Far below the fixture's 10 seconds. A host that never answers must give no status and a reason
  // in words.
  options_.time_limit = std::chrono::milliseconds(1500);
  ProbeAnswer answer = ProbeAgent(options_).status_of(game_);
  EXPECT_FALSE(answer.status);
  EXPECT_FALSE(answer.failure.empty());
}

}  // namespace
}  // namespace cinderhold::launch
