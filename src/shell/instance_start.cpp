/*
 * Turns the outcome of the lock attempt into one of three ends: an ok status for the caller to go
 * on with, an error status, or the end of this process after the hand-over.
 */
#include "shell/instance_start.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/diagnostics.h"
#include "os/hand_over.h"
#ifdef _WIN32
#include "os/windows_text.h"
#endif

namespace cinderhold::shell {
namespace {

// How long a second copy waits for the running copy to take its hand-over.
constexpr auto kHandOverTimeout = std::chrono::milliseconds(1000);

std::string working_directory() {
  std::error_code error;
  // With an error code this overload does not throw; on failure the path is empty, and the
  // hand-over then carries an empty directory.
  const std::filesystem::path path = std::filesystem::current_path(error);
#ifdef _WIN32
  return os::utf8_from_utf16(path.wstring());
#else
  return path.string();
#endif
}

[[noreturn]] void hand_over_and_exit(const ShellOptions& options) {
  os::send_hand_over(options.app_identifier, os::HandOver{options.arguments, working_directory()},
                     kHandOverTimeout);
  // _Exit need not flush the stdio buffers, so pending output is written out first.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

base::Status take_instance_lock(const ShellOptions& options,
                                std::unique_ptr<os::InstanceLock>& lock) {
  std::string error;
  switch (os::InstanceLock::take(options.app_identifier, lock, error)) {
    case os::InstanceLock::Outcome::HeldElsewhere:
      // Does not return, so control cannot run on into the Failed case.
      hand_over_and_exit(options);
    case os::InstanceLock::Outcome::Failed:
      return base::Status::error(
          base::format_message("the single-instance lock failed: {}", {error}));
    case os::InstanceLock::Outcome::Taken:
      break;
  }
  return base::Status::ok();
}

}  // namespace cinderhold::shell
