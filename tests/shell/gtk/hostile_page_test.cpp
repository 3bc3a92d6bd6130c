// A hostile page against the real command surface: the probe's "game" window floods the bridge with
// thousands of malformed calls and frames a page of another origin, then becomes a page of another
// origin itself, while its "splash" window keeps asking for the version. Every call must get the
// answer the command surface gives, or none where the call never reaches it, and the launcher must
// stay responsive in bounded memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime_folder.h"
#include "test_text.h"

extern char** environ;

namespace {

const PrivateRuntimeFolder runtime_folder;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

#ifdef NDEBUG
constexpr bool kOptimised = true;
#else
// Unoptimised and sanitizer builds take in each large message many times slower (the whole flood
// held the loop for 17 s there) and use more memory: there only the answers are checked.
constexpr bool kOptimised = false;
#endif

// Tries every way to the bridge that a frame of another origin might have.
const char kFramePage[] = R"(<!doctype html><meta charset="utf-8"><title>frame</title><script>
var out = { own_bridge: typeof window.cinderhold, webkit: typeof window.webkit };
try { out.top_bridge = typeof top.cinderhold; } catch (e) { out.top_bridge = e.name; }
try { out.top_document = typeof top.document.title; } catch (e) { out.top_document = e.name; }
try {
  top.document.dispatchEvent(new CustomEvent("cinderhold:invoke",
      { detail: JSON.stringify({ id: 1, key: "k", command: "app_version" }) }));
  out.dispatch = "sent";
} catch (e) { out.dispatch = e.name; }
try {
  top.cinderhold.invoke("steam_achievement", { name: "ACH_WIN_ONE_GAME" });
  out.invoke = "called";
} catch (e) { out.invoke = e.name; }
parent.postMessage({ frame: "other", result: out }, "*");
</script>)";

// A whole page of another origin in the "game" window: it has the bridge but no grant. It frames
// a page of a third origin and one of the launcher's own origin, and reports what they found.
std::string remote_page(const std::string& frame_origin) {
  return R"(<!doctype html><meta charset="utf-8"><title>remote</title><body><script>
function settle(p) { return p.then(function (v) { return { resolved: v }; },
                                   function (e) { return { rejected: e }; }); }
var frames = {};
var framesDone = new Promise(function (resolve) {
  window.addEventListener("message", function (event) {
    if (!event.data || !event.data.frame) return;
    frames[event.data.frame] = event.data.result;
    if (frames.other && frames.local) resolve();
  });
  setTimeout(resolve, 10000);
});
["app://main/frame.html", ")" +
         frame_origin + R"(/frame.html"].forEach(function (address) {
  var frame = document.createElement("iframe");
  frame.src = address;
  document.body.appendChild(frame);
});
(async function () {
  var out = {};
  out.steam = await settle(cinderhold.invoke("steam_achievement", { name: "ACH_WIN_ONE_GAME" }));
  out.version = await settle(cinderhold.invoke("app_version"));
  await framesDone;
  out.frames = frames;
  cinderhold.invoke("probe_report", { name: "remote", value: out });
})();
</script>)";
}

// Plain HTTP on 127.0.0.1, serving the pages given by path: an origin other than the launcher's.
class OtherOrigin {
 public:
  OtherOrigin() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    server_ = std::thread([this] { serve(); });
  }
  ~OtherOrigin() {
    stop_ = true;
    if (server_.joinable()) server_.join();
    ::close(listener_);
  }
  OtherOrigin(const OtherOrigin&) = delete;
  OtherOrigin& operator=(const OtherOrigin&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Call before the first request.
  void add_page(const std::string& path, std::string body) { pages_[path] = std::move(body); }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      answer(connection);
      ::close(connection);
    }
  }
  void answer(int connection) const {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, 2000) <= 0) return;
      ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string body, status = "404 Not Found";
    for (const auto& [path, page] : pages_) {
      if (request.rfind("GET " + path + " ", 0) != 0) continue;
      body = page;
      status = "200 OK";
    }
    std::string response = "HTTP/1.1 " + status +
                           "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)::send(connection, response.data(), response.size(), MSG_NOSIGNAL);
  }

  int listener_ = -1;
  int port_ = 0;
  std::map<std::string, std::string> pages_;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

// One run of the hostile-page probe with its output in files; killed at the end of the test.
class Probe {
 public:
  explicit Probe(const std::string& other_origin) {
    char pattern[] = "/tmp/hostile-page-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    std::vector<std::string> arguments = {HOSTILE_PAGE_PROBE, "--app-id",
                                          "test.cinderhold.hostile." + std::to_string(::getpid()),
                                          "--other-origin", other_origin};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path().c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(posix_spawn(&pid_, HOSTILE_PAGE_PROBE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Probe() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::remove(out_path().c_str());
    std::remove(err_path().c_str());
    ::rmdir(directory_.c_str());
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  std::string out() const { return read_file(out_path()); }
  std::string err() const { return read_file(err_path()); }

  // The rest of the output line that starts with `prefix`, waiting for it; empty at the deadline.
  std::string line_after(const std::string& prefix, std::chrono::seconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      std::istringstream lines(out());
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return {};
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }
  // A field of the probe's /proc status in kiB.
  long status_kib(const std::string& field) const {
    std::istringstream status(read_file("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
  }

 private:
  std::string out_path() const { return directory_ + "/out"; }
  std::string err_path() const { return directory_ + "/err"; }

  std::string directory_;
  pid_t pid_ = -1;
};

json report(Probe& probe, const std::string& name, std::chrono::seconds timeout) {
  std::string line = probe.line_after(R"(report {"name":")" + name + R"(","value":)", timeout);
  if (line.empty()) return nullptr;
  return json::parse(line.substr(0, line.size() - 1), nullptr, false);
}

TEST(HostilePage, EveryCallIsAnsweredAsTheCommandSurfaceSaysAndTheLoopStaysResponsive) {
  OtherOrigin remote, third;
  third.add_page("/frame.html", kFramePage);
  remote.add_page("/remote.html", remote_page(third.origin()));
  Probe probe(remote.origin());

  json flood = report(probe, "flood", 180s);
  ASSERT_TRUE(flood.is_object()) << probe.out().substr(0, 4000) << probe.err().substr(0, 4000);
  for (const auto& [name, category] : flood["categories"].items()) {
    if (name == "oversized" || name == "too-deep") continue;
    EXPECT_EQ(category["matched"], category["calls"]) << name << ": " << category.dump();
  }
  // Oversized and too deeply nested messages are dropped before the commands: never answered.
  EXPECT_EQ(flood["unanswered_settled"], 0) << flood.dump();

  // Each forged call with a wrong key reaches the key test: dropped, one line on stderr each.
  const long wrong_keys = flood["forged_wrong_key"].get<long>();
  EXPECT_EQ(wrong_keys, 700);
  EXPECT_EQ(count(probe.err(), "command call dropped: invoke key mismatch"),
            static_cast<std::size_t>(wrong_keys));
  std::string counts = probe.line_after("counts ", 1s);
  EXPECT_NE(counts.find(" unanswered=" + std::to_string(wrong_keys) + " "), std::string::npos)
      << counts;

  json pulse = report(probe, "pulse", 30s);
  ASSERT_TRUE(pulse.is_object()) << probe.out().substr(0, 4000);
  std::string loop = probe.line_after("loop ", 1s);
  EXPECT_EQ(pulse["wrong"], 0) << pulse.dump();
  EXPECT_GT(pulse["answers"].get<long>(), 10) << pulse.dump();
  // Right after the flood a normal call answers at once. During it the loop is held while it takes
  // in each burst of messages, about 35 ms per MiB: 1 to 2.6 s here for this flood, nearly all of
  // it the messages of almost 1 MiB, so the bound leaves room for a busy machine.
  EXPECT_LT(pulse["last_ms"].get<double>(), 250.0) << pulse.dump();
  const std::string gap = "longest_gap_ms=";
  ASSERT_NE(loop.find(gap), std::string::npos) << loop;
  if (kOptimised) {
    EXPECT_LT(pulse["slowest_ms"].get<double>(), 5000.0) << pulse.dump();
    EXPECT_LT(std::stol(loop.substr(loop.find(gap) + gap.size())), 5000) << loop;
  }

  json remote_report = report(probe, "remote", 30s);
  const json refused_everywhere = json::parse(R"({"own_bridge": "undefined", "webkit": "undefined",
      "top_bridge": "SecurityError", "top_document": "SecurityError",
      "dispatch": "SecurityError", "invoke": "SecurityError"})");
  EXPECT_EQ(remote_report,
            json({{"steam", {{"rejected", "Command steam_achievement not allowed by ACL"}}},
                  {"version", {{"rejected", "Command app_version not allowed by ACL"}}},
                  {"frames", {{"local", refused_everywhere}, {"other", refused_everywhere}}}}))
      << remote_report.dump();

  const long peak_kib = probe.status_kib("VmHWM");
  std::cout << "flood: " << flood["answered_calls"] << " answered calls, "
            << flood["unanswered_calls"] << " dropped calls, " << flood["forged_events"]
            << " forged events in " << flood["flood_ms"] << " ms\n"
            << "commands: " << counts << "\nevent loop: " << loop << "\npulse: " << pulse.dump()
            << "\n"
            << "UI process: " << probe.line_after("memory ", 1s) << " (kiB) at start; VmHWM "
            << peak_kib / 1024 << " MiB at the end\n";
  if (kOptimised) {
    EXPECT_LT(peak_kib, 512 * 1024) << "peak resident size of the UI process";
  }
}

}  // namespace
