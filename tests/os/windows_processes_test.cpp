// The Windows pieces of the shell against real processes: the single-instance hand-over between
// two processes, the restart's command line and environment, links through the system's handler,
// and the system's error texts. The stand-in child is windows_child.cpp.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "os/children.h"
#include "os/children_windows.h"
#include "os/command_line.h"
#include "os/single_instance.h"
#include "os/windows_error.h"
#include "os/windows_text.h"

namespace cinderhold::os {
namespace {

using namespace std::chrono_literals;

// A cold Wine process takes seconds on a loaded machine.
constexpr auto kChildLimit = 60s;

// The child is looked for beside the test's own executable, so the current folder does not matter.
// GetModuleFileNameW returns the length without the closing NUL, and the resize cuts the buffer to
// it.
std::filesystem::path child_program() {
  std::wstring path(32'768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path() / L"os_windows_child.exe";
}

// Goes through UTF-16, because path::string() would convert to the process's narrow code page on
// Windows and could lose characters such as those in a user's folder name.
std::string utf8(const std::filesystem::path& path) {
  return utf8_from_utf16(path.wstring());
}

// The process id keeps two runs of the tests on one machine from contending for the same lock.
std::string test_identifier(const char* name) {
  return "test.cinderhold.windows." + std::string(name) + "." +
         std::to_string(GetCurrentProcessId());
}

// This process's environment and `extra`.
Environment environment_with(const Environment& extra) {
  Environment environment;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a row of NUL-ended strings closed by an empty one: each step skips an entry and
  // its NUL, and the loop stops at the empty entry.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    environment.push_back(utf8_from_utf16(entry));
  }
  FreeEnvironmentStringsW(block);
  // Entries are appended, not merged: a name this process already holds stands twice in the
  // result.
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

// Runs the child with `arguments` and `extra` environment and answers its exit code.
std::optional<DWORD> run_child(const std::vector<std::string>& arguments,
                               const Environment& extra) {
  // Bad quoting, a refused environment, a failed start and a timeout all give an empty result,
  // which compares unequal to every exit code a test expects.
  auto line = quote_command_line(arguments);
  std::string error;
  auto block = environment_block(environment_with(extra), error);
  if (!line || !block) return std::nullopt;
  // CreateProcessW may write into the command line it is given, so it needs a mutable buffer of
  // its own.
  std::wstring wide_line = *utf16_from_utf8(*line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program is named separately, so the first argument is only what the child sees as its own
  // name. The flag is needed because the block holds wide characters. The null directory lets the
  // child inherit this process's current folder, which the hand-over test compares.
  if (!CreateProcessW(child_program().c_str(), wide_line.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, block->data(), nullptr, &startup, &process)) {
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  std::optional<DWORD> code;
  DWORD limit = std::chrono::duration_cast<std::chrono::milliseconds>(kChildLimit).count();
  DWORD exit_code = 0;
  // The exit code is read only after the process has ended; before that the system would answer
  // STILL_ACTIVE (259). On a timeout `code` stays empty.
  if (WaitForSingleObject(process.hProcess, limit) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process.hProcess, &exit_code)) {
    code = exit_code;
  }
  CloseHandle(process.hProcess);
  return code;
}

// The content of `path` once it exists, waiting up to the child's limit.
std::optional<std::string> wait_for_file(const std::filesystem::path& path) {
  auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(path, std::ios::binary);
    // Opening the file is enough to know it is complete, since the child writes under another name
    // and renames at the end.
    if (file) return std::string(std::istreambuf_iterator<char>(file), {});
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Every part must end in a NUL; text after the last one is dropped. Empty parts are kept: "a",
// NUL, NUL, "b", NUL gives "a", "" and "b", so an empty argument in a report is not lost.
std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

class WindowsProcesses : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(folder_); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_ = std::filesystem::temp_directory_path() /
                                  ("shell-windows-test-" + std::to_string(GetCurrentProcessId()));
};

TEST_F(WindowsProcesses, SecondCopyHandsOverItsCommandLineAndExitsZero) {
  std::string identifier = test_identifier("second");
  std::unique_ptr<InstanceLock> lock;
  std::string error;
  ASSERT_EQ(InstanceLock::take(identifier, lock, error), InstanceLock::Outcome::Taken) << error;
  std::promise<HandOver> received;
  // Listening must begin before the child starts. The promise can be fulfilled only once, which
  // suffices: the second child below finds the lock free and sends nothing.
  base::Status listening =
      lock->listen([&](HandOver hand_over) { received.set_value(std::move(hand_over)); });
  ASSERT_TRUE(listening) << listening.message();

  std::vector<std::string> arguments = {utf8(child_program()), "--from", "second copy",
                                        R"(say "hi")", "naïve"};
  Environment extra = {"CINDERHOLD_CHILD_MODE=second-copy", "CINDERHOLD_CHILD_LOCK=" + identifier};
  // Exit code 0 says only that the child found the lock held and returned from sending; it does
  // not report the sending's result. The arrival is therefore checked separately through the
  // future.
  EXPECT_EQ(run_child(arguments, extra), 0u);
  auto arrival = received.get_future();
  ASSERT_EQ(arrival.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(arrival.get(),
            (HandOver{arguments, utf8_from_utf16(std::filesystem::current_path().wstring())}));

  // Released, the lock goes to the next copy.
  lock->release();
  // 3 is the child's code for having taken the lock itself.
  EXPECT_EQ(run_child(arguments, extra), 3u);
}

TEST_F(WindowsProcesses, RestartFindsTheLockFreeAndKeepsItsCommandLineAndEnvironment) {
  std::string identifier = test_identifier("restart");
  std::unique_ptr<InstanceLock> lock;
  std::string error;
  ASSERT_EQ(InstanceLock::take(identifier, lock, error), InstanceLock::Outcome::Taken) << error;

  // Each argument strains a quoting rule. A backslash before the closing quote must be doubled or
  // it would escape that quote; an empty argument needs a pair of quotes to exist at all; two
  // backslashes before a quote become four, plus one for the quote itself.
  std::vector<std::string> arguments = {
      utf8(child_program()), "with space", R"(say "hi")", R"(C:\dir with space\)", "",
      R"(back\\"slash)",     "naïve 日本", "--plain"};
  auto start = [&](const char* name) -> std::optional<std::vector<std::string>> {
    std::filesystem::path output = folder_ / name;
    base::Status started = start_detached(
        utf8(child_program()), arguments,
        environment_with({"CINDERHOLD_CHILD_MODE=echo", "CINDERHOLD_CHILD_OUTPUT=" + utf8(output),
                          "CINDERHOLD_CHILD_VALUE=ünï ✓ \"x\"",
                          "CINDERHOLD_CHILD_LOCK=" + identifier}));
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would not
    // compile in a lambda that returns one.
    EXPECT_TRUE(started) << started.message();
    auto written = wait_for_file(output);
    if (!written) return std::nullopt;
    return split_at_nul(*written);
  };

  auto held = start("held.out");
  ASSERT_TRUE(held);
  ASSERT_GE(held->size(), 1u);
  EXPECT_EQ(held->front(), "held");

  lock->release();
  // A new file name, so that the wait cannot be satisfied by the first child's report.
  auto restarted = start("restarted.out");
  ASSERT_TRUE(restarted);
  std::vector<std::string> expected = {"taken", "ünï ✓ \"x\""};
  // The echoing child reports all its arguments, its own name included, so the whole list follows
  // the lock's state and the value.
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(*restarted, expected);
}

TEST_F(WindowsProcesses, StartingAMissingProgramGivesTheSystemsText) {
  // The folder exists and only the file is missing; a missing folder would give a different system
  // error.
  base::Status started = start_detached(utf8(folder_ / "no such program.exe"),
                                        {"no such program.exe"}, environment_with({}));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.message(), windows_error_text(ERROR_FILE_NOT_FOUND));
}

TEST(EnvironmentBlock, SortsByNameWithoutCaseAndEndsInTwoNuls) {
  std::string error;
  // The expected length counts the NULs: the entries take 13, 5, 6, 4 and 11 characters, 39 in
  // all, and the closing NUL makes 40.
  auto block = environment_block({"b=1", "A_B=2", "az=3", "=C:=C:\\games", "Path=ö;x=y"}, error);
  ASSERT_TRUE(block) << error;
  // Names compare in upper case: "AZ" before "A_B", although 'z' is after '_'.
  EXPECT_EQ(*block, std::wstring(L"=C:=C:\\games\0az=3\0A_B=2\0b=1\0Path=ö;x=y\0\0", 40));
  EXPECT_EQ(*environment_block({}, error), std::wstring(L"\0\0", 2));
  EXPECT_FALSE(environment_block({"NO_VALUE"}, error));
  // A leading '=' is accepted only as part of a name that another '=' ends, as in "=C:=C:\games"
  // above.
  EXPECT_FALSE(environment_block({"=nameless"}, error));
  // The explicit length of 12 keeps the text after the inner NUL, which a plain literal would
  // lose.
  EXPECT_FALSE(environment_block({std::string("A=nul\0inside", 12)}, error));
}

TEST(WindowsErrorText, IsTheSystemsSingleLineWithoutTheFullStop) {
  for (unsigned long code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NO_ASSOCIATION}) {
    std::string text = windows_error_text(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_NE(text.back(), ' ') << text;
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
  }
  // A code without a system text falls back to its number in decimal: 0x2abcdef is 44813807.
  EXPECT_EQ(windows_error_text(0x2abcdef), "error 44813807");
}

// The runner puts a recording xdg-open first on the PATH of Wine's browser bridge and names its
// log (a Linux path) in CINDERHOLD_XDG_OPEN_LOG; on Windows the browser itself would open.
TEST(DefaultHandler, HandsTheAddressToTheSystem) {
  const char* log = std::getenv("CINDERHOLD_XDG_OPEN_LOG");
  if (log == nullptr) GTEST_SKIP() << "no recording xdg-open";
  std::string address = "https://cinderhold.example/playnow?from=launcher&x=%C3%BC";
  base::Status opened = open_with_default_handler(address, environment_with({}));
  ASSERT_TRUE(opened) << opened.message();
  // Wine maps the Linux root to drive Z:, so /tmp/x.log is opened as Z:/tmp/x.log.
  std::filesystem::path recorded = std::filesystem::path(L"Z:") / log;
  auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  std::string text;
  while (std::chrono::steady_clock::now() < deadline && text.find(address) == std::string::npos) {
    std::this_thread::sleep_for(50ms);
    std::ifstream file(recorded, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), {});
  }
  EXPECT_NE(text.find(address + "\n"), std::string::npos) << text;
}

// A handler registered as a program (here the child, for a scheme of the test's own) is started
// with the environment given, not this process's: this process holds
// WEBVIEW2_DEFAULT_BACKGROUND_COLOR, as the launcher may for the engine, and the first environment
// given lacks it. The address arrives as one argument, what would split it percent-encoded.
TEST_F(WindowsProcesses, AHandlerProgramGetsTheEnvironmentGivenAndTheAddress) {
  // In the classes root: Wine's shell does not read the user's own classes (HKCU), and the run's
  // prefix is a copy of its own.
  const std::wstring key = L"cinderhold-handler-test";
  const std::wstring command = L"\"" + child_program().wstring() + L"\" \"%1\"";
  // The value's presence marks the key as an address scheme. Its size is in bytes: 2 for the
  // single wide NUL of an empty string.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), L"URL Protocol", REG_SZ, L"", 2),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CLASSES_ROOT, (key + L"\\shell\\open\\command").c_str(), nullptr, REG_SZ,
                      command.c_str(), static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
  const std::filesystem::path output = folder_ / "handler.out";
  const Environment mode = {"CINDERHOLD_CHILD_MODE=handler",
                            "CINDERHOLD_CHILD_OUTPUT=" + utf8(output)};
  Environment with_variable = mode;
  with_variable.push_back("WEBVIEW2_DEFAULT_BACKGROUND_COLOR=FF0A0B0C");
  // Both environments are copied before this process sets the variable below; taken later,
  // `without` would contain it.
  const Environment without = environment_with(mode);
  const Environment with = environment_with(with_variable);
  // Differs from both expected reports, so a handler started with this process's environment would
  // show up as "FF000000".
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FF000000");
  struct Case {
    std::string address;
    Environment environment;
    std::vector<std::string> report;
  };
  // The space and the quote become %20 and %22, while the escapes already in the first address
  // stay as they are and are not encoded twice.
  const std::vector<Case> cases = {
      {"cinderhold-handler-test:hello?x=%C3%BC",
       without,
       {"unset", "cinderhold-handler-test:hello?x=%C3%BC"}},
      {"cinderhold-handler-test:a b\"c", with, {"FF0A0B0C", "cinderhold-handler-test:a%20b%22c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Both cases write the same file; a report left from the first would end the second's wait at
    // once.
    std::filesystem::remove(output);
    base::Status opened = open_with_default_handler(c.address, c.environment);
    ASSERT_TRUE(opened) << opened.message();
    auto written = wait_for_file(output);
    ASSERT_TRUE(written);
    EXPECT_EQ(split_at_nul(*written), c.report);
  }
  // Null removes the variable, so that a later copy of this process's environment does not carry
  // it.
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
}

TEST(DefaultHandler, FailureGivesTheSystemsText) {
  base::Status opened = open_with_default_handler("cinderhold-no-such-scheme:x", {});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.message(), windows_error_text(ERROR_NO_ASSOCIATION));
}

}  // namespace
}  // namespace cinderhold::os
