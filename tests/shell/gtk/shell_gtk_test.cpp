// Runs the shell probe under the X display and watches it from outside: its output, its exit, and
// its window as the window manager sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/single_instance.h"

// Last: Xlib defines macros that clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "runtime_folder.h"
#include "test_text.h"

extern char** environ;

namespace {

const PrivateRuntimeFolder runtime_folder;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string unique_identifier() {
  static int next = 0;
  return "test.cinderhold.probe." + std::to_string(::getpid()) + "." + std::to_string(next++);
}

// One run of the probe with its output in files; killed at the end of the test if still running.
class Probe {
 public:
  // With an empty `environment`, the probe gets the test's own.
  explicit Probe(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    char pattern[] = "/tmp/shell-probe-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    arguments.insert(arguments.begin(), SHELL_PROBE);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path().c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, directory_.c_str());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, SHELL_PROBE, &actions, nullptr, argv.data(),
                          environment.empty() ? environ : envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Probe() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::remove(out_path().c_str());
    std::remove(err_path().c_str());
    ::rmdir(directory_.c_str());
  }

  pid_t pid() const { return pid_; }
  const std::string& directory() const { return directory_; }
  std::string out() const { return read_file(out_path()); }
  std::string err() const { return read_file(err_path()); }

  // Waits until standard output holds `needle`; false at the deadline or when the probe ended.
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = 10s) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (out().find(needle) != std::string::npos) return true;
      if (exited(0ms)) return out().find(needle) != std::string::npos;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The wait status once the probe has ended within `timeout`.
  std::optional<int> exited(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    do {
      if (status_) return status_;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
  }

 private:
  std::string out_path() const { return directory_ + "/out"; }
  std::string err_path() const { return directory_ + "/err"; }

  std::string directory_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The X display, for finding the probe's window and asking it to close as a window manager would.
// A window of another program may go while the tree is walked: the call that named it then fails
// and the walk goes on, where Xlib's default handler would end the test.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // The top-level client window of `pid` titled `title`, waiting for it to appear.
  std::optional<Window> find(pid_t pid, const std::string& title,
                             std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (auto window = search(DefaultRootWindow(display_), pid, title)) return window;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  std::vector<std::string> atoms(Window window, const char* property) {
    std::vector<std::string> names;
    Atom type;
    int format;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 64, False,
                           XA_ATOM, &type, &format, &items, &after, &data) != Success) {
      return names;
    }
    auto* list = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < items; ++i) {
      char* name = XGetAtomName(display_, list[i]);
      names.emplace_back(name);
      XFree(name);
    }
    if (data != nullptr) XFree(data);
    return names;
  }

  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  std::optional<unsigned long> cardinal(Window window, const char* property) {
    Atom type;
    int format;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        items == 1) {
      value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
  }

  std::optional<Window> search(Window window, pid_t pid, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display_, window, &name) && name != nullptr) {
      bool match =
          title == name && cardinal(window, "_NET_WM_PID") == static_cast<unsigned long>(pid);
      XFree(name);
      if (match) return window;
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) found = search(children[i], pid, title);
    if (children != nullptr) XFree(children);
    return found;
  }

  ::Display* display_;
};

bool exited_normally(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ShellGtk, WindowPageAndBridgeWorkAndClosingTheWindowEndsTheProcess) {
  Screen display;
  ASSERT_TRUE(display.open()) << "needs an X display";
  Probe probe({"--app-id", unique_identifier()});
  ASSERT_TRUE(probe.wait_for("load-finished app://main/index.html")) << probe.out() << probe.err();

  auto window = display.find(probe.pid(), "Cinderhold", 5s);
  ASSERT_TRUE(window);
  auto state = display.atoms(*window, "_NET_WM_STATE");
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_VERT"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_HORZ"), state.end());

  ASSERT_TRUE(probe.wait_for(R"("name":"order")")) << probe.out() << probe.err();
  std::string out = probe.out();
  EXPECT_NE(out.find("duplicate-refused"), std::string::npos);
  EXPECT_NE(out.find("command echo window=main page=app://main/index.html"), std::string::npos);
  const char* expected[] = {
      R"({"name":"bridge","value":{"writable":false,"configurable":false,"webkit":"undefined"}})",
      R"({"name":"echo","value":{"resolved":{"a":[1,"x"]}}})",
      R"({"name":"plain","value":{"resolved":"absent"}})",
      R"({"name":"bytes","value":{"resolved":"bytes:3"}})",
      R"({"name":"fail","value":{"rejected":"refused"}})",
      R"({"name":"dropped","value":"pending"})",
      R"({"name":"forged","value":"none"})",
      R"({"name":"iframe","value":{"own":"undefined","webkit":"undefined","top_document":"SecurityError","top_bridge":"SecurityError","dispatch":"SecurityError"}})",
  };
  for (const char* report : expected) EXPECT_NE(out.find(report), std::string::npos) << report;
  // Only the page itself passes the navigation hook, not its iframe.
  EXPECT_EQ(count(out, "navigation "), 1u) << out;
  EXPECT_EQ(count(probe.err(), "invoke key mismatch"), 1u) << probe.err();

  display.request_close(*window);
  auto status = probe.exited(8s);
  ASSERT_TRUE(status) << "still running after its window closed";
  EXPECT_TRUE(exited_normally(*status)) << *status;
  EXPECT_NE(probe.out().find("closed main"), std::string::npos);
}

TEST(ShellGtk, RequestsFromAnotherThreadRunInOrder) {
  Probe probe({"--app-id", unique_identifier()});
  ASSERT_TRUE(probe.wait_for(R"("name":"order")", 12s)) << probe.out() << probe.err();
  std::string out = probe.out();
  std::string order = R"({"name":"order","value":[0)";
  for (int i = 1; i < 40; ++i) {
    order += ',';
    order += std::to_string(i);
  }
  EXPECT_NE(out.find(order + "]}"), std::string::npos) << out;
  EXPECT_NE(out.find("created-from-thread ok duplicate-refused found"), std::string::npos) << out;
  EXPECT_NE(out.find("second-visible no"), std::string::npos) << out;
  EXPECT_TRUE(probe.wait_for("closed second")) << "a hidden window closes too";
}

TEST(ShellGtk, SecondCopyHandsOverAndExits) {
  std::string identifier = unique_identifier();
  Probe first({"--app-id", identifier});
  ASSERT_TRUE(first.wait_for("load-finished")) << first.out() << first.err();

  // The second copy ends as soon as the running one has its hand-over (its arguments arriving
  // there show that), and never opens a window of its own; the bound only keeps a hang from
  // stalling the suite.
  Probe second({"--app-id", identifier, "--extra", "two words"});
  auto status = second.exited(30s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(exited_normally(*status));
  EXPECT_EQ(second.out().find("setup"), std::string::npos);
  EXPECT_EQ(second.err().find("exit handlers ran"), std::string::npos) << second.err();
  ASSERT_TRUE(first.wait_for("second-instance " SHELL_PROBE " --app-id " + identifier +
                             " --extra two words cwd=" + second.directory()))
      << first.out();
}

TEST(ShellGtk, SecondCopyExitsWhenTheRunningCopyDoesNotAnswer) {
  std::string identifier = unique_identifier();
  std::unique_ptr<cinderhold::os::InstanceLock> lock;
  std::string error;
  ASSERT_EQ(cinderhold::os::InstanceLock::take(identifier, lock, error),
            cinderhold::os::InstanceLock::Outcome::Taken);
  // Nobody answers the hand-over: the copy gives up after its own timeout and ends normally.
  Probe second({"--app-id", identifier});
  auto status = second.exited(30s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(exited_normally(*status));
  EXPECT_EQ(second.err().find("exit handlers ran"), std::string::npos) << second.err();
}

TEST(ShellGtk, HiddenWindowsPageKeepsItsTimersAndItsSize) {
  Probe probe({"--app-id", unique_identifier(), "--hidden-timers"});
  ASSERT_TRUE(probe.wait_for(R"("name":"timers")", 30s)) << probe.out() << probe.err();
  std::string out = probe.out();
  EXPECT_NE(out.find(R"("visibility":"hidden")"), std::string::npos) << out;
  // A 10 ms interval ticks about 200 times in the page's two seconds; a hidden page whose timers
  // are throttled to one a second ticks 2 or 3 times.
  std::size_t at = out.find(R"("ticks":)");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_GE(std::stoi(out.substr(at + 8)), 50) << out;
  // Laid out while hidden, at the size it will be shown at (with no maximised window shown, the
  // monitor's work area), not at 0x0 until it is shown; never below the window's minimum size.
  at = out.find(R"("viewport":[)");
  ASSERT_NE(at, std::string::npos) << out;
  int width = 0;
  int height = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + at, R"("viewport":[%d,%d])", &width, &height), 2) << out;
  EXPECT_GE(width, 960) << out;
  EXPECT_GE(height, 600) << out;
}

// Revealing one window and closing the other: the closing window waits until the revealed one is
// on screen, so the desktop never shows between them; then closing the last one ends the process.
// Without the wait an idle window manager often maps the window first all the same; a busy one
// does not.
TEST(ShellGtk, WindowClosedBehindARevealStaysUntilTheRevealedOneIsOnScreen) {
  Probe probe({"--app-id", unique_identifier(), "--swapped-windows"});
  ASSERT_TRUE(probe.wait_for("closed main", 30s)) << probe.out() << probe.err();
  EXPECT_NE(probe.out().find("closed main, back on screen: yes"), std::string::npos) << probe.out();
  Screen screen;
  ASSERT_TRUE(screen.open());
  auto back = screen.find(probe.pid(), "Back", 10s);
  ASSERT_TRUE(back.has_value());
  screen.request_close(*back);
  auto status = probe.exited(8s);
  ASSERT_TRUE(status) << "still running after its last window closed";
  EXPECT_TRUE(exited_normally(*status)) << *status;
  EXPECT_NE(probe.out().find("closed back"), std::string::npos) << probe.out();
}

// The system browser and the restarted launcher get the environment the launcher started with:
// none of the variables it set itself, and not the start-up token that was meant for it alone.
TEST(ShellGtk, ChildrenGetTheStartEnvironment) {
  char pattern[] = "/tmp/shell-children-XXXXXX";
  std::string directory = ::mkdtemp(pattern);
  std::string script = directory + "/record";
  std::ofstream(script) << "#!/bin/sh\n/usr/bin/env > '" << directory << "/handler.part' && mv '"
                        << directory << "/handler.part' '" << directory << "/handler.env'\n";
  ::chmod(script.c_str(), 0755);
  std::filesystem::create_directories(directory + "/data/applications");
  std::filesystem::create_directories(directory + "/config");
  std::ofstream(directory + "/data/applications/cinderhold-test-handler.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script
      << " %u\nMimeType=x-scheme-handler/cinderhold-test;\n";
  std::ofstream(directory + "/config/mimeapps.list")
      << "[Default "
         "Applications]\nx-scheme-handler/cinderhold-test=cinderhold-test-handler.desktop\n";

  std::vector<std::string> start;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.rfind("GSK_RENDERER=", 0) == 0 || text.rfind("CINDERHOLD_RENDERING=", 0) == 0)
      continue;
    start.push_back(text);
  }
  start.push_back("XDG_DATA_HOME=" + directory + "/data");
  start.push_back("XDG_CONFIG_HOME=" + directory + "/config");
  start.push_back("CINDERHOLD_TEST_MARK=two words = one");
  // The memory-saving mode, so that the shell sets GSK_RENDERER itself.
  start.push_back("CINDERHOLD_RENDERING=memory");
  std::vector<std::string> with_token = start;
  with_token.push_back("DESKTOP_STARTUP_ID=probe-start-token");

  Probe probe({"--app-id", unique_identifier(), "--children", directory}, with_token);
  ASSERT_TRUE(probe.wait_for("open-link ")) << probe.out() << probe.err();
  EXPECT_NE(probe.out().find("gsk-renderer cairo"), std::string::npos) << probe.out();
  EXPECT_NE(probe.out().find("open-link ok"), std::string::npos) << probe.out();
  auto status = probe.exited(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(exited_normally(*status));

  for (const char* name : {"handler.env", "restarted.env"}) {
    std::string path = directory + "/" + name;
    for (auto deadline = Clock::now() + 20s;
         !std::filesystem::exists(path) && Clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);
    }
    std::ifstream in(path);
    ASSERT_TRUE(in) << name << " was never written";
    std::set<std::string> seen;
    for (std::string line; std::getline(in, line);) seen.insert(line);
    for (const std::string& entry : start) {
      // The handler's shell sets its own working directory.
      if (entry.rfind("PWD=", 0) == 0) continue;
      EXPECT_EQ(seen.count(entry), 1u) << name << ": " << entry;
    }
    for (const std::string& entry : seen) {
      std::string variable = entry.substr(0, entry.find('='));
      for (const char* ours : {"GSK_RENDERER", "SteamAppId", "SteamGameId", "DESKTOP_STARTUP_ID"}) {
        EXPECT_NE(variable, ours) << name << ": " << entry;
      }
    }
  }
  std::filesystem::remove_all(directory);
}

TEST(ShellGtk, FailingSetupAborts) {
  Probe probe({"--app-id", unique_identifier(), "--fail-setup"});
  auto status = probe.exited(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << *status;
  EXPECT_NE(probe.err().find("Failed to setup app: the probe was told to fail"), std::string::npos)
      << probe.err();
}

}  // namespace
