// The probe against real HTTPS hosts on 127.0.0.1: the development game service, switched per test
// to the answer under test, and a CONNECT proxy.
#include "launch/probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"

// Handed to posix_spawn so that a helper inherits the test's own environment; POSIX leaves the
// declaration of this variable to the program.
extern char** environ;

namespace cinderhold::launch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string, so callers test for emptiness instead of
// catching an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The port of `name` in a ready file {"pid": N, "ports": {"name": P, ...}}.
int port_in(const std::string& ready, const std::string& name) {
  // The search text is the name in quotes, a colon and one space, so the spacing has to match the
  // ready file exactly; a missing name gives port 0.
  auto at = ready.find("\"" + name + "\": ");
  if (at == std::string::npos) return 0;
  // Skips the name plus four characters: two quotes, the colon and the space. For "game" that is
  // 8, which lands on the first digit, and atoi stops at the comma or brace after the number.
  return std::atoi(ready.c_str() + at + name.size() + 4);
}

// A helper program started for one test and stopped by its process id.
class LocalProcess {
 public:
  // Takes the arguments by value because argv needs writable char pointers; they point into this
  // copy, which lives until the spawn has returned. argv[0] must be a path, since posix_spawn does
  // not search PATH.
  LocalProcess(std::vector<std::string> arguments, fs::path ready_file) : ready_file_(ready_file) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // After a failed spawn the id is not to be relied on, so it is set to 0, which both the
    // destructor and wait_until_ready take as "no process".
    if (error != 0) pid_ = 0;
  }
  // The guard matters because kill with id 0 would signal the test's whole process group. Waiting
  // after SIGTERM reaps the child and means that it has ended before its files are removed.
  ~LocalProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Two copies would hold the same process id, and the second destructor would signal a process
  // that is already reaped.
  LocalProcess(const LocalProcess&) = delete;
  LocalProcess& operator=(const LocalProcess&) = delete;

  // Waits for the ready file; answers its text, empty when the program did not come up.
  std::string wait_until_ready() {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && Clock::now() < deadline) {
      // The file is looked for before the exit check, and its text is returned as soon as it
      // exists, so a helper has to put the finished file in place in one step.
      if (fs::exists(ready_file_)) return read_text(ready_file_);
      // With WNOHANG this returns the id only once the child has exited. That call also reaps it,
      // so the id is cleared to keep the destructor from signalling a number the system may have
      // reused.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

 private:
  fs::path ready_file_;
  pid_t pid_ = 0;
};

// Gives each test its own folder, service process and ports, so answers and logs do not carry over
// from one test to the next.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/launch-probe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // Port 0 lets the system pick a free port for each host, so tests can run side by side; the
    // chosen numbers are known only from the ready file.
    service_ = std::make_unique<LocalProcess>(
        std::vector<std::string>{LAUNCH_TEST_PYTHON, LAUNCH_TEST_DEVSERVICE, "serve", "--state-dir",
                                 LAUNCH_TEST_STATE_DIR, "--domain", "cinderhold.test", "--listen",
                                 "website=127.0.0.1:0", "--listen", "game=127.0.0.1:0", "--answers",
                                 (folder_ / "answers.json").string(), "--ready-file",
                                 (folder_ / "service.json").string(), "--request-log",
                                 (folder_ / "requests.log").string()},
        folder_ / "service.json");
    std::string ready = service_->wait_until_ready();
    // A fatal failure here makes gtest skip the test body but still run TearDown, which copes with
    // a proxy_ that was never created.
    ASSERT_FALSE(ready.empty()) << "the development game service did not start";
    website_port_ = port_in(ready, "website");
    game_port_ = port_in(ready, "game");

    std::string authority = read_text(fs::path(LAUNCH_TEST_STATE_DIR) / "ca" / "dev-ca.pem");
    trusted_.assign(reinterpret_cast<const std::byte*>(authority.data()),
                    reinterpret_cast<const std::byte*>(authority.data()) + authority.size());
    options_.trusted_roots = trusted_;
    options_.user_agent = std::string(config::kUserAgent);
    // Answers nothing for every name, so proxy settings of the machine running the tests are not
    // passed on; the proxy test replaces this function.
    options_.environment = [](std::string_view) { return std::nullopt; };
    options_.time_limit = std::chrono::seconds(5);
  }

  // The helpers stop first because their log files lie in the folder that is then deleted. The
  // error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    proxy_.reset();
    service_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // For "200" and "426" the file reads {"website": "200", "game": "426"}. The unnamed stream
  // closes at the end of its statement, so the text is complete before the rename puts it in
  // place, and the service cannot read half an answer.
  void set_answers(const std::string& website, const std::string& game) {
    std::ofstream(folder_ / "answers.tmp")
        << R"({"website": ")" << website << R"(", "game": ")" << game << "\"}\n";
    fs::rename(folder_ / "answers.tmp", folder_ / "answers.json");
  }

  std::string website() const { return "https://127.0.0.1:" + std::to_string(website_port_) + "/"; }
  std::string game() const { return "https://127.0.0.1:" + std::to_string(game_port_) + "/"; }

  // Starts the CONNECT proxy; answers its address.
  std::string start_proxy() {
    // Kept in a member so that the proxy runs until TearDown. The returned address is plain http
    // because that is how the client speaks to the proxy; the TLS connection to the host runs
    // inside the tunnel.
    proxy_ = std::make_unique<LocalProcess>(
        std::vector<std::string>{LAUNCH_TEST_PYTHON, LAUNCH_TEST_PROXY,
                                 (folder_ / "proxy.json").string(),
                                 (folder_ / "proxy.log").string()},
        folder_ / "proxy.json");
    std::string ready = proxy_->wait_until_ready();
    if (ready.empty()) return {};
    return "http://127.0.0.1:" + std::to_string(port_in(ready, "proxy"));
  }
  std::string proxy_log() const { return read_text(folder_ / "proxy.log"); }
  std::string request_log() const { return read_text(folder_ / "requests.log"); }

  fs::path folder_;
  std::unique_ptr<LocalProcess> service_;
  std::unique_ptr<LocalProcess> proxy_;
  int website_port_ = 0;
  int game_port_ = 0;
  std::vector<std::byte> trusted_;
  ProbeOptions options_;
};

// The two host fields are the texts given to set_answers, either a status or a behaviour such as
// "reset". The name becomes part of the gtest name, so it must be unique and made of letters and
// digits.
struct OutcomeRow {
  const char* name;
  const char* website;
  const char* game;
  LaunchOutcome expected;
};

class ProbeOutcome : public ProbeTest, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(ProbeOutcome, DecidesOnTheFinalStatuses) {
  const OutcomeRow& row = GetParam();
  set_answers(row.website, row.game);
  EXPECT_EQ(probe(website(), game(), options_), row.expected);
}

// A 426 from either host means Update, even when the other one fails. Any other website failure is
// ignored. The game host then decides: 500 to 599 or no answer means Maintenance, while 404 and
// 499 still start the game. Ten redirects are followed to the final status; an eleventh counts as
// no answer.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ProbeOutcome,
    ::testing::Values(
        OutcomeRow{"BothOpen", "200", "200", LaunchOutcome::Game},
        OutcomeRow{"WebsiteOutdated", "426", "200", LaunchOutcome::Update},
        OutcomeRow{"WebsiteErrorIgnored", "503", "200", LaunchOutcome::Game},
        OutcomeRow{"WebsiteDownGameNotFound", "reset", "404", LaunchOutcome::Game},
        OutcomeRow{"GameOutdated", "200", "426", LaunchOutcome::Update},
        OutcomeRow{"GameError500", "200", "500", LaunchOutcome::Maintenance},
        OutcomeRow{"GameError599", "200", "599", LaunchOutcome::Maintenance},
        OutcomeRow{"GameStatus499", "200", "499", LaunchOutcome::Game},
        OutcomeRow{"GameDown", "200", "reset", LaunchOutcome::Maintenance},
        OutcomeRow{"OutdatedAfterRedirects", "200", "redirect:2:426", LaunchOutcome::Update},
        OutcomeRow{"TenRedirects", "200", "redirect:10:200", LaunchOutcome::Game},
        OutcomeRow{"ElevenRedirects", "200", "redirect:11:200", LaunchOutcome::Maintenance},
        OutcomeRow{"ElevenRedirectsWebsiteOutdated", "426", "redirect:11:200",
                   LaunchOutcome::Update},
        OutcomeRow{"GameCertificateUntrusted", "200", "untrusted", LaunchOutcome::Maintenance},
        OutcomeRow{"WebsiteCertificateUntrusted", "untrusted", "200", LaunchOutcome::Game},
        OutcomeRow{"WebsiteOutdatedGameDown", "426", "reset", LaunchOutcome::Update}),
    [](const ::testing::TestParamInfo<OutcomeRow>& info) { return std::string(info.param.name); });

TEST_F(ProbeTest, SendsOneHttp11GetOfTheRootWithTheLauncherAgent) {
  // No answers file is written here, so the service runs on its own defaults.
  ASSERT_EQ(probe(website(), game(), options_), LaunchOutcome::Game);
  // Spelled out instead of taken from config::kUserAgent, so a change of that constant has to be
  // repeated here.
  const std::string agent = R"("user_agent": "Cinderhold/1.0.11")";
  const std::string website_line =
      R"({"host": "website", "method": "GET", "path": "/", "version": "HTTP/1.1", )" + agent +
      "}\n";
  const std::string game_line =
      R"({"host": "game", "method": "GET", "path": "/", "version": "HTTP/1.1", )" + agent + "}\n";
  // Comparing the whole log also proves that there was one request per host and that the website
  // came first.
  EXPECT_EQ(request_log(), website_line + game_line);
}

TEST_F(ProbeTest, HangingHostFailsAtTheTimeLimit) {
  set_answers("200", "hang");
  // Changed before the agent is made from the options. The lower bound of 1400 ms shows that the
  // agent really waited, with 100 ms of slack for timers; the upper one stays below the fixture's
  // 5 seconds.
  options_.time_limit = std::chrono::milliseconds(1500);
  ProbeAgent agent(options_);
  auto started = Clock::now();
  ProbeAnswer answer = agent.status_of(game());
  auto elapsed = Clock::now() - started;
  EXPECT_FALSE(answer.status);
  EXPECT_FALSE(answer.failure.empty());
  EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
  EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
}

TEST_F(ProbeTest, EndlessBodyIsNeverRead) {
  set_answers("200", "endless");
  // The limit is far above the 2 seconds allowed below, so an agent that kept reading the body
  // until time ran out would fail the test.
  options_.time_limit = std::chrono::seconds(10);
  ProbeAgent agent(options_);
  auto started = Clock::now();
  ProbeAnswer answer = agent.status_of(game());
  EXPECT_EQ(answer.status, 200) << answer.failure;
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
}

TEST_F(ProbeTest, TrustsOnlyTheGivenRoots) {
  ProbeAgent built_in(launcher_probe_options());
  ProbeAnswer answer = built_in.status_of(game());
  EXPECT_FALSE(answer.status);
  EXPECT_NE(answer.failure.find("certificate"), std::string::npos) << answer.failure;

  // An empty list must mean that no certificate is accepted, not that checking is off.
  options_.trusted_roots = {};
  EXPECT_FALSE(ProbeAgent(options_).status_of(game()).status);
}

TEST_F(ProbeTest, GoesThroughTheProxyFromTheEnvironment) {
  std::string proxy = start_proxy();
  ASSERT_FALSE(proxy.empty());
  options_.environment = [proxy](std::string_view name) -> std::optional<std::string> {
    if (name == "HTTPS_PROXY") return proxy;
    if (name == "NO_PROXY") return "127.0.0.1";
    return std::nullopt;
  };
  // Not 200, so that the proxy's own answer to CONNECT cannot pass for the host's.
  set_answers("200", "426");
  ProbeAgent agent(options_);

  // Only the proxy can reach this name: it tunnels every name to 127.0.0.1.
  const std::string through = "game.cinderhold.test:" + std::to_string(game_port_);
  EXPECT_EQ(agent.status_of("https://" + through + "/").status, 426);
  EXPECT_EQ(proxy_log(), through + "\n");

  // NO_PROXY hosts are reached directly.
  EXPECT_EQ(agent.status_of(game()).status, 426);
  // The log still holds the one line from the first request, which proves that the second went
  // past the proxy although the same agent made it.
  EXPECT_EQ(proxy_log(), through + "\n");
}

TEST_F(ProbeTest, RefusesPlainHttp) {
  ProbeAnswer answer =
      ProbeAgent(options_).status_of("http://127.0.0.1:" + std::to_string(game_port_) + "/");
  EXPECT_FALSE(answer.status);
}

}  // namespace
}  // namespace cinderhold::launch
