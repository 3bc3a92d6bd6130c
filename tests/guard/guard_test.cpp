#include "guard/guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace cinderhold::guard {
namespace {

ProcessLister listing(std::vector<std::string> names) {
  return [names] { return names; };
}

TEST(FindForbiddenTool, MatchesWholeNamesOfListedToolsInAnyCase) {
  struct Case {
    std::vector<std::string> processes;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"systemd", "bash", "gdb", "lldb", "strace", "cinderhold"}, std::nullopt},
      {{"bash", "scanmem"}, "scanmem"},
      {{"GameConqueror"}, "gameconqueror"},
      {{"cheatengine-x86_64.exe"}, "cheatengine-x86_64"},
      {{"Cheat Engine.exe"}, "cheat engine"},
      {{"X64DBG.EXE"}, "x64dbg"},
      {{"ollydbg.exe"}, "ollydbg"},
      // Near names are other programs.
      {{"scanmemory-viewer", "scanme", "myscanmem", "x64dbg-docs", ".exe", "scanmem.exe.bak"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_forbidden_tool(listing(c.processes)), c.found)
        << "processes starting with " << (c.processes.empty() ? "(none)" : c.processes.front());
  }
}

TEST(BaseName, TakesTheLastComponentOfUnixAndWindowsPaths) {
  EXPECT_EQ(base_name("/usr/bin/scanmem"), "scanmem");
  EXPECT_EQ(base_name("C:\\Program Files\\Cheat Engine 7.5\\cheatengine-x86_64.exe"),
            "cheatengine-x86_64.exe");
  EXPECT_EQ(base_name("scanmem"), "scanmem");
  EXPECT_EQ(base_name("/opt/tools/"), "");
}

// A stand-in for a running tool: a copy of sleep under the tool's name, started from a temporary
// folder and ended with the test.
class RunningTool {
 public:
  explicit RunningTool(const std::string& name)
      : folder_(std::filesystem::temp_directory_path() /
                ("guard-test-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    std::filesystem::path program = folder_ / name;
    std::filesystem::copy_file("/bin/sleep", program,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::string path = program.string();
    std::string seconds = "30";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ);
  }
  ~RunningTool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = 0;
};

// The process list as soon as it shows `name`, or the last list read within two seconds.
std::vector<std::string> processes_once_listed(const std::string& name) {
  std::vector<std::string> names;
  for (int attempt = 0; attempt < 40; ++attempt) {
    names = running_processes();
    if (std::find(names.begin(), names.end(), name) != names.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return names;
}

TEST(RunningProcesses, FindsARunningToolEvenPastTheShortNameLimit) {
  for (std::string name : {"scanmem", "cheatengine-x86_64"}) {
    RunningTool tool(name);
    ASSERT_GT(tool.pid(), 0) << name;
    std::vector<std::string> names = processes_once_listed(name);
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_EQ(find_forbidden_tool(), name);
  }
}

}  // namespace
}  // namespace cinderhold::guard
