// The process list of Linux, against real processes.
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

#include "guard/guard.h"

namespace cinderhold::guard {
namespace {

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

// A tool that has exited but whose parent has not reaped it yet (a zombie) is not running.
TEST(RunningProcesses, AnEndedToolThatIsNotReapedDoesNotCount) {
  RunningTool tool("scanmem");
  ASSERT_GT(tool.pid(), 0);
  std::vector<std::string> names = processes_once_listed("scanmem");
  ASSERT_NE(std::find(names.begin(), names.end(), "scanmem"), names.end());
  kill(tool.pid(), SIGKILL);
  siginfo_t info{};
  // Waits for the end without reaping: the process stays a zombie until the tool's destructor.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(tool.pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(find_forbidden_tool(), std::nullopt);
}

}  // namespace
}  // namespace cinderhold::guard
