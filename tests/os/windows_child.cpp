// A stand-in for a second copy of the launcher and for a restarted one, started by
// windows_processes_test.cpp. Its environment says what it does:
// - CINDERHOLD_CHILD_MODE=second-copy: takes the lock CINDERHOLD_CHILD_LOCK as the launcher does;
//   when it is held elsewhere, hands over its command line and working directory and exits 0
//   (3 when it took the lock itself, 4 when taking failed);
// - CINDERHOLD_CHILD_MODE=echo: writes to the file CINDERHOLD_CHILD_OUTPUT whether it could take
//   the lock, the value of CINDERHOLD_CHILD_VALUE and its arguments, each ended by a NUL;
// - CINDERHOLD_CHILD_MODE=handler: the default handler of a scheme of the test's, writes to the
//   same file the value of WEBVIEW2_DEFAULT_BACKGROUND_COLOR ("unset" without it) and its
//   arguments after its own name, each ended by a NUL.

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "os/single_instance.h"
#include "os/windows_text.h"

using namespace cinderhold;

namespace {

std::string variable(const wchar_t* name) {
  std::wstring value(32'768, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return os::utf8_from_utf16(value);
}

// The command line as the launcher splits it.
std::vector<std::string> arguments() {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 0; split != nullptr && i < count; ++i)
    result.push_back(os::utf8_from_utf16(split[i]));
  LocalFree(split);
  return result;
}

int second_copy(const std::string& identifier) {
  std::unique_ptr<os::InstanceLock> lock;
  std::string error;
  switch (os::InstanceLock::take(identifier, lock, error)) {
    case os::InstanceLock::Outcome::Taken:
      return 3;
    case os::InstanceLock::Outcome::Failed:
      return 4;
    case os::InstanceLock::Outcome::HeldElsewhere:
      break;
  }
  std::string working_directory = os::utf8_from_utf16(std::filesystem::current_path().wstring());
  os::send_hand_over(identifier, os::HandOver{arguments(), working_directory},
                     std::chrono::seconds(10));
  return 0;
}

int write_report(const std::string& report);

int echo(const std::string& identifier) {
  std::unique_ptr<os::InstanceLock> lock;
  std::string error;
  os::InstanceLock::Outcome outcome = os::InstanceLock::take(identifier, lock, error);
  std::string report = outcome == os::InstanceLock::Outcome::Taken           ? "taken"
                       : outcome == os::InstanceLock::Outcome::HeldElsewhere ? "held"
                                                                             : "failed: " + error;
  report.push_back('\0');
  report += variable(L"CINDERHOLD_CHILD_VALUE");
  report.push_back('\0');
  for (const std::string& argument : arguments()) {
    report += argument;
    report.push_back('\0');
  }
  return write_report(report);
}

int handler() {
  std::string report = GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr, 0) > 0
                           ? variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR")
                           : std::string("unset");
  report.push_back('\0');
  const std::vector<std::string> given = arguments();
  for (std::size_t i = 1; i < given.size(); ++i) {
    report += given[i];
    report.push_back('\0');
  }
  return write_report(report);
}

int write_report(const std::string& report) {
  auto output = os::utf16_from_utf8(variable(L"CINDERHOLD_CHILD_OUTPUT"));
  if (!output || output->empty()) return 5;
  // Written aside and renamed, so that the test never reads half of it.
  std::filesystem::path path(*output), partial(*output + L".partial");
  {
    std::ofstream file(partial, std::ios::binary);
    file << report;
    if (!file.flush()) return 6;
  }
  return MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 7;
}

}  // namespace

int main() {
  std::string mode = variable(L"CINDERHOLD_CHILD_MODE");
  std::string identifier = variable(L"CINDERHOLD_CHILD_LOCK");
  if (mode == "second-copy") return second_copy(identifier);
  if (mode == "echo") return echo(identifier);
  if (mode == "handler") return handler();
  return 2;
}
