/*
 * Helpers of the shell core that do not depend on a backend's window type: an error text, the
 * drawing of the invoke key, and the last step of a restart.
 */
#include "shell/core.h"

#include <array>

#include "os/children.h"
#include "os/random.h"

namespace cinderhold::shell {

base::Status no_window_error(std::string_view label) {
  return base::Status::error(base::format_message("no window labelled \"{}\" is open", {label}));
}

base::Result<std::string> draw_invoke_key() {
  std::array<unsigned char, 16> bytes{};
  if (base::Status drawn = os::random_bytes(bytes); !drawn) {
    return base::Result<std::string>::error(
        base::format_message("no random invoke key: {}", {drawn.message()}));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    // High half first, and leading zeros stay: 0x0a gives "0a", so 16 bytes make 32 digits.
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 0xf]);
  }
  return key;
}

void start_again_and_exit(const std::string& executable, const std::vector<std::string>& arguments,
                          const os::Environment& environment) {
  base::Status started = os::start_detached(executable, arguments, environment);
  if (!started) base::report(base::format_message("restart failed: {}", {started.message()}));
  // _Exit skips destructors and exit handlers and need not flush stdio, so buffered output is
  // written here.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace cinderhold::shell
