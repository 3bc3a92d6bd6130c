#include "shell/instance_start.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "shell/diagnostics.h"
#include "shell/hand_over.h"
#ifdef _WIN32
#include "shell/windows_text.h"
#endif

namespace cinderhold::shell {
namespace {

// How long a second copy waits for the running copy to take its hand-over.
constexpr auto kHandOverTimeout = std::chrono::milliseconds(1000);

std::string working_directory() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::current_path(error);
#ifdef _WIN32
  return utf8_from_utf16(path.wstring());
#else
  return path.string();
#endif
}

[[noreturn]] void hand_over_and_exit(const ShellOptions& options) {
  send_hand_over(options.app_identifier, HandOver{options.arguments, working_directory()},
                 kHandOverTimeout);
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

Status take_instance_lock(const ShellOptions& options, std::unique_ptr<InstanceLock>& lock) {
  std::string error;
  switch (InstanceLock::take(options.app_identifier, lock, error)) {
    case InstanceLock::Outcome::HeldElsewhere:
      hand_over_and_exit(options);
    case InstanceLock::Outcome::Failed:
      return Status::error(format_message("the single-instance lock failed: {}", {error}));
    case InstanceLock::Outcome::Taken:
      break;
  }
  return Status::ok();
}

}  // namespace cinderhold::shell
