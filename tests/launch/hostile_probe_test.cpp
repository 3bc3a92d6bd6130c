// The probe against hosts and proxies that misbehave: whatever they send, or fail to send, the
// probe ends within its time limit with the outcome of the launch decision, in bounded memory.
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
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "launch/probe.h"

// Handed to posix_spawn below, so the hosts process inherits the environment of this test.
extern char** environ;

namespace cinderhold::launch {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of LaunchOutcome and not in the unnamed one below. The enumerator's value is the index into
// kNames: the names must follow the order of the enumerators, and a new outcome needs a name here.
static void PrintTo(LaunchOutcome outcome, std::ostream* out) {
  constexpr const char* kNames[] = {"Game", "Update", "Maintenance"};
  *out << kNames[static_cast<int>(outcome)];
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The limit of one request, not of a whole probe, which makes up to two of them.
constexpr std::chrono::milliseconds kTimeLimit = 2s;
// What one request may take beyond its time limit: the client notices the limit on its next wake.
constexpr std::chrono::milliseconds kSlack = 600ms;

// A file that cannot be opened gives an empty text instead of an error; up() builds on that.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The port of `name` in a ready file {"pid": N, "ports": {"name": P, ...}}.
int port_in(const std::string& ready, const std::string& name) {
  // The quotes on both sides keep a name from matching inside a longer one, such as
  // status-line-as-header in status-line-as-header-500.
  auto at = ready.find("\"" + name + "\": ");
  if (at == std::string::npos) return 0;
  // Skips the name, its two quotes, the colon and the space: for "open": 4321 that is 4 + 4 = 8
  // characters, which leaves atoi at the 4. It stops at the comma or brace after the number.
  return std::atoi(ready.c_str() + at + name.size() + 4);
}

// A field of /proc/self/status in kiB.
long status_kib(const std::string& field) {
  std::istringstream status(read_text("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    // Takes lines such as "VmRSS:    5120 kB": atol skips the blanks after the colon and stops
    // before the unit. The colon in the comparison rules out fields whose names merely begin with
    // this one.
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  // No size can be negative, so -1 marks a field that the kernel does not list.
  return -1;
}

// Starts counting the peak resident size afresh from the current size.
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // Without the flush the byte could still sit in the stream's buffer, and good() would report
  // success before the kernel had accepted or refused the write.
  clear.flush();
  return clear.good();
}

// The misbehaving hosts, started once for all tests of this file.
class HostileHosts {
 public:
  // Starts the hosts process and waits until it is ready. A constructor cannot fail a test, so
  // each way to fail leaves ready_ empty, and SetUp turns that into a failure through up().
  HostileHosts() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/launch-hostile-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    // The existence of this file is the signal that the hosts are ready. It is read once, when
    // first seen, so its content has to be complete by the time it appears.
    const fs::path ready_file = folder_ / "hosts.json";
    std::vector<std::string> arguments = {LAUNCH_TEST_PYTHON,     LAUNCH_TEST_HOSTILE_HOSTS,
                                          LAUNCH_TEST_DEVSERVICE, LAUNCH_TEST_STATE_DIR,
                                          "cinderhold.test",      ready_file.string()};
    std::vector<char*> argv;
    // argv points into the strings of arguments, which therefore must not change or go away before
    // the spawn. The null pointer after them ends the list, as posix_spawn requires.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Standard error goes to a file so that errors() can show why the hosts did not come up. The
    // call copies the path, so the temporary string may end with this statement.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder_ / "hosts.err").c_str(),
                                     O_WRONLY | O_CREAT, 0600);
    // posix_spawn returns an error number, not -1, and may leave pid_ unspecified on failure. Zero
    // means "no child" to the loop below and to the destructor.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);

    // The wait ends in one of three ways: the ready file appears, the child exits early, or 30
    // seconds pass. Only the first one fills ready_.
    auto deadline = Clock::now() + 30s;
    while (pid_ > 0 && Clock::now() < deadline) {
      if (fs::exists(ready_file)) {
        ready_ = read_text(ready_file);
        break;
      }
      // With WNOHANG the call returns 0 while the child runs and its pid once it has exited. That
      // also reaps the child, so pid_ must be cleared: the destructor could otherwise signal an
      // unrelated process that was given the same number.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::string authority = read_text(fs::path(LAUNCH_TEST_STATE_DIR) / "ca" / "dev-ca.pem");
    authority_.assign(reinterpret_cast<const std::byte*>(authority.data()),
                      reinterpret_cast<const std::byte*>(authority.data()) + authority.size());
  }
  ~HostileHosts() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waits for the real end of the process, which leaves no zombie and lets nothing write into
      // the folder while it is removed.
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    // The overload with an error code reports a failed removal instead of throwing out of the
    // destructor. The folder is empty only if mkdtemp failed.
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  // A copy would signal the same process and remove the same folder a second time.
  HostileHosts(const HostileHosts&) = delete;
  HostileHosts& operator=(const HostileHosts&) = delete;

  bool up() const { return !ready_.empty(); }
  std::string errors() const { return read_text(folder_ / "hosts.err"); }
  // Each behaviour listens on a port of its own, so the port alone selects it. A name that the
  // ready file lacks ends up as port 0.
  std::string address(const std::string& behaviour) const {
    return "https://127.0.0.1:" + std::to_string(port_in(ready_, behaviour)) + "/";
  }
  std::string proxy(const std::string& behaviour) const {
    return "http://127.0.0.1:" + std::to_string(port_in(ready_, behaviour));
  }
  // A view of authority_, not a copy: options built from it are valid only while this object
  // lives.
  std::span<const std::byte> authority() const { return authority_; }

 private:
  fs::path folder_;
  pid_t pid_ = 0;
  std::string ready_;
  std::vector<std::byte> authority_;
};

class HostileProbeTest : public ::testing::Test {
 protected:
  // GoogleTest calls this pair once per test suite. The parameterised suite and the plain TEST_F
  // suite therefore each run with a hosts process of their own, one after the other.
  static void SetUpTestSuite() { hosts_ = new HostileHosts(); }
  static void TearDownTestSuite() {
    delete hosts_;
    hosts_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so no test probes port 0 when the
  // hosts are down.
  void SetUp() override { ASSERT_TRUE(hosts_->up()) << hosts_->errors(); }

  ProbeOptions options(const std::string& proxy = "") const {
    ProbeOptions options;
    options.trusted_roots = hosts_->authority();
    options.user_agent = std::string(config::kUserAgent);
    options.time_limit = kTimeLimit;
    std::string address = proxy.empty() ? "" : hosts_->proxy(proxy);
    // Stands in for the process environment, so proxy settings of the build machine cannot change
    // a result. The address is captured by value because the function is called after options()
    // has returned.
    options.environment = [address](std::string_view name) -> std::optional<std::string> {
      if (name == "HTTPS_PROXY" && !address.empty()) return address;
      return std::nullopt;
    };
    return options;
  }

  static HostileHosts* hosts_;
};

HostileHosts* HostileProbeTest::hosts_ = nullptr;

struct HostileRow {
  // Becomes part of the test's name: it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  const char* proxy;  // empty: direct
  const char* website;
  const char* game;
  LaunchOutcome expected;
};

class HostileProbe : public HostileProbeTest, public ::testing::WithParamInterface<HostileRow> {};

TEST_P(HostileProbe, EndsWithinItsLimitWithTheLaunchDecision) {
  const HostileRow& row = GetParam();
  const ProbeOptions agent = options(row.proxy);
  auto started = Clock::now();
  LaunchOutcome outcome = probe(hosts_->address(row.website), hosts_->address(row.game), agent);
  auto elapsed = Clock::now() - started;
  EXPECT_EQ(outcome, row.expected);
  // Leaves room for the website and the game request to use up their limits one after the other,
  // as when both stall: 2 * (2000 + 600) = 5200 ms.
  EXPECT_LT(elapsed, 2 * (kTimeLimit + kSlack))
      << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

constexpr LaunchOutcome kGame = LaunchOutcome::Game;
constexpr LaunchOutcome kUpdate = LaunchOutcome::Update;
constexpr LaunchOutcome kMaintenance = LaunchOutcome::Maintenance;

// Where only one side misbehaves, the other is "open" or "outdated", so the expected outcome shows
// which answer decided.
INSTANTIATE_TEST_SUITE_P(
    Hosts, HostileProbe,
    ::testing::Values(
        // A game host that misbehaves fails its request: maintenance.
        HostileRow{"DripsTheStatusLine", "", "open", "drip-status", kMaintenance},
        HostileRow{"GarbageStatusLine", "", "open", "garbage-status", kMaintenance},
        HostileRow{"StatusNotANumber", "", "open", "status-not-a-number", kMaintenance},
        HostileRow{"StatusOfFourDigits", "", "open", "status-four-digits", kMaintenance},
        HostileRow{"StatusOfFourDigitsStartingWith426", "", "open", "status-four-digits-426",
                   kMaintenance},
        HostileRow{"StatusOfTwoDigits", "", "open", "status-two-digits", kMaintenance},
        HostileRow{"HeaderWithoutColon", "", "open", "header-without-colon", kMaintenance},
        HostileRow{"StatusLineAsHeader", "", "open", "status-line-as-header", kMaintenance},
        HostileRow{"OutdatedWithMalformedHead", "", "open", "status-line-as-header-500",
                   kMaintenance},
        // Only the first line of a head is its status line.
        HostileRow{"HeaderLooksLikeStatus426", "", "open", "status-like-header-426", kGame},
        HostileRow{"HeaderLooksLikeStatus200", "", "open", "status-like-header-200", kUpdate},
        HostileRow{"EndlessHeaderLine", "", "open", "endless-header-line", kMaintenance},
        HostileRow{"EndlessHeaderLines", "", "open", "endless-header-lines", kMaintenance},
        HostileRow{"EndlessInformationalAnswers", "", "open", "endless-informational",
                   kMaintenance},
        HostileRow{"TlsSilent", "", "open", "tls-silent", kMaintenance},
        HostileRow{"TlsPartialServerHello", "", "open", "tls-partial-hello", kMaintenance},
        HostileRow{"TlsAnsweredInPlainText", "", "open", "tls-plaintext", kMaintenance},
        HostileRow{"RedirectLoop", "", "open", "loop-a", kMaintenance},
        // A redirect's body is never read, however long it is.
        HostileRow{"EndlessRedirectBodyToOutdated", "", "open", "endless-redirect-body-to-outdated",
                   kUpdate},
        HostileRow{"EndlessRedirectBodyToOpen", "", "open", "endless-redirect-body-to-open", kGame},
        HostileRow{"WebsiteEndlessRedirectBodyToOutdated", "", "endless-redirect-body-to-outdated",
                   "open", kUpdate},
        HostileRow{"EndlessRedirectBodyBehindProxy", "proxy-tunnel", "open",
                   "endless-redirect-body-to-outdated", kUpdate},
        // A website root that misbehaves decides nothing; its 426 still wins over any game host.
        HostileRow{"WebsiteDripsGameOpen", "", "drip-status", "open", kGame},
        HostileRow{"WebsiteEndlessHeaderGameOpen", "", "endless-header-line", "open", kGame},
        HostileRow{"WebsiteRedirectLoopGameOpen", "", "loop-b", "open", kGame},
        HostileRow{"WebsiteTlsSilentGameOutdated", "", "tls-silent", "outdated", kUpdate},
        HostileRow{"WebsiteOutdatedGameDrips", "", "outdated", "drip-status", kUpdate},
        HostileRow{"BothStall", "", "tls-silent", "tls-partial-hello", kMaintenance},
        // Behind a proxy: a host's 426 means update, the proxy's own 426 is a failed request.
        HostileRow{"WebsiteOutdatedBehindProxy", "proxy-tunnel", "outdated", "open", kUpdate},
        HostileRow{"GameOutdatedBehindProxy", "proxy-tunnel", "open", "outdated", kUpdate},
        HostileRow{"GameDripsBehindProxy", "proxy-tunnel", "open", "drip-status", kMaintenance},
        HostileRow{"ProxyRefusesWith426", "proxy-refuse-426", "open", "open", kMaintenance},
        HostileRow{"ProxyStalls", "proxy-stall", "open", "open", kMaintenance}),
    [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

// A host that never stops sending its head costs the probe a bounded amount of memory: the client
// refuses heads beyond its own size limits long before the time limit.
TEST_F(HostileProbeTest, EndlessHeadsFailFastInBoundedMemory) {
  // Without the reset, a peak left by an earlier test in this process could exceed all that
  // happens here and hide the growth.
  ASSERT_TRUE(reset_peak_memory()) << "the peak resident size cannot be reset here";
  const long before = status_kib("VmRSS");
  ProbeAgent agent(options());
  for (const char* behaviour :
       {"endless-header-line", "endless-header-lines", "endless-informational"}) {
    auto started = Clock::now();
    ProbeAnswer answer = agent.status_of(hosts_->address(behaviour));
    // The streamed part is evaluated only when the expectation fails, that is, when a status is
    // present, so the dereference never meets an empty optional.
    EXPECT_FALSE(answer.status) << behaviour << ": " << *answer.status;
    EXPECT_FALSE(answer.failure.empty()) << behaviour;
    // Stricter than merely ending in time: a request that ran until the time limit would fail
    // here, so a pass shows that the head was refused for another reason.
    EXPECT_LT(Clock::now() - started, kTimeLimit) << behaviour;
  }
  // The highest size since the reset minus the size at its start. The bound below is 16 MiB for
  // the three behaviours together.
  const long growth_kib = status_kib("VmHWM") - before;
  std::cout << "peak resident size grew by " << growth_kib << " kiB\n";
  EXPECT_LT(growth_kib, 16 * 1024) << "peak resident size grew by " << growth_kib << " kiB";
  // The agent still works after all that.
  EXPECT_EQ(agent.status_of(hosts_->address("open")).status, 200);
}

}  // namespace
}  // namespace cinderhold::launch
