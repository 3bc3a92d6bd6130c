// The process list of Windows, against real processes: copies of guard-test-child.exe (beside
// this program) under the names of listed tools.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guard/guard.h"

namespace cinderhold::guard {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::filesystem::path this_program() {
  std::wstring buffer(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return buffer;
}

bool lists(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A stand-in for a running tool, started from a temporary folder of its own under `file_name`. It
// runs until end() closes its input, or until the test ends.
class RunningTool {
 public:
  explicit RunningTool(const std::filesystem::path& file_name)
      : parent_(std::filesystem::temp_directory_path() /
                ("guard-test-" + std::to_string(GetCurrentProcessId()))),
        folder_(parent_ / file_name.stem()) {
    std::filesystem::create_directories(folder_);
    const std::filesystem::path program = folder_ / file_name;
    std::filesystem::copy_file(this_program().parent_path() / L"guard-test-child.exe", program,
                               std::filesystem::copy_options::overwrite_existing);

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE child_input = nullptr, input = nullptr, output = nullptr, child_output = nullptr;
    if (!CreatePipe(&child_input, &input, &inheritable, 0)) return;
    UniqueHandle child_input_end(child_input);
    input_.reset(input);
    if (!CreatePipe(&output, &child_output, &inheritable, 0)) return;
    UniqueHandle child_output_end(child_output);
    output_.reset(output);
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input;
    startup.hStdOutput = child_output;
    startup.hStdError = child_output;
    std::wstring command_line = L"\"" + program.wstring() + L"\"";
    PROCESS_INFORMATION process{};
    // On a loaded machine Wine now and then refuses a start with ERROR_INTERNAL_ERROR (twice in
    // about 150 runs of this test); the start is only the test's set-up, so it tries again.
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         nullptr, &startup, &process)) {
        error = ERROR_SUCCESS;
        break;
      }
      error = GetLastError();
      if (error != ERROR_INTERNAL_ERROR) break;
    }
    if (error != ERROR_SUCCESS) {
      ADD_FAILURE() << "could not start the stand-in tool: error " << error;
      return;
    }
    CloseHandle(process.hThread);
    process_.reset(process.hProcess);
  }

  ~RunningTool() {
    if (process_ && WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), INFINITE);
    }
    process_.reset();
    // The system may hold the program's file for a moment after the process ended; a tool of its
    // own folder leaves no trace on the next.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    std::filesystem::remove(parent_, ignored);
  }

  // Whether the tool started and said so; if not, why.
  ::testing::AssertionResult running() const {
    if (!process_) return ::testing::AssertionFailure() << "not started";
    char byte = 0;
    DWORD read = 0;
    if (ReadFile(output_.get(), &byte, 1, &read, nullptr) && read == 1)
      return ::testing::AssertionSuccess();
    const DWORD error = GetLastError();
    DWORD exit_code = 0;
    GetExitCodeProcess(process_.get(), &exit_code);
    return ::testing::AssertionFailure()
           << "no word from the tool (error " << error << "), exit code " << exit_code;
  }

  // Closes the tool's input, waits until it has exited and lets go of it; whether it exited.
  bool end() {
    input_.reset();
    const bool exited = WaitForSingleObject(process_.get(), 60000) == WAIT_OBJECT_0;
    if (exited) process_.reset();
    return exited;
  }

 private:
  std::filesystem::path parent_;
  std::filesystem::path folder_;
  UniqueHandle input_;
  UniqueHandle output_;
  UniqueHandle process_;
};

TEST(RunningProcesses, FindsARunningToolUntilItEnds) {
  struct Case {
    std::wstring file_name;
    std::string listed_as;  // by running_processes(), in UTF-8
    std::string found;      // by find_forbidden_tool()
  };
  const std::vector<Case> cases = {
      {L"x64dbg.exe", "x64dbg.exe", "x64dbg"},
      {L"Cheat Engine.exe", "Cheat Engine.exe", "cheat engine"},
      {L"CHEATENGINE-X86_64-SSE4-AVX2.EXE", "CHEATENGINE-X86_64-SSE4-AVX2.EXE",
       "cheatengine-x86_64-sse4-avx2"},
  };
  ASSERT_EQ(find_forbidden_tool(), std::nullopt) << "a listed tool runs before the test";
  for (const Case& c : cases) {
    RunningTool tool(c.file_name);
    ASSERT_TRUE(tool.running()) << c.listed_as;
    EXPECT_TRUE(lists(running_processes(), c.listed_as)) << c.listed_as;
    EXPECT_EQ(find_forbidden_tool(), c.found);
    ASSERT_TRUE(tool.end()) << c.listed_as;
    EXPECT_FALSE(lists(running_processes(), c.listed_as)) << c.listed_as;
    EXPECT_EQ(find_forbidden_tool(), std::nullopt) << c.listed_as;
  }
}

TEST(RunningProcesses, ListsNamesOutsideAsciiInUtf8) {
  // "Prüfer-Λ-工具.exe": Latin, Greek and CJK letters, which no ANSI code page holds together.
  RunningTool tool(L"Pr\u00fcfer-\u039b-\u5de5\u5177.exe");
  ASSERT_TRUE(tool.running());
  EXPECT_TRUE(lists(running_processes(),
                    "Pr\xc3\xbc"
                    "fer-\xce\x9b-\xe5\xb7\xa5\xe5\x85\xb7.exe"));
  EXPECT_EQ(find_forbidden_tool(), std::nullopt);
}

}  // namespace
}  // namespace cinderhold::guard
