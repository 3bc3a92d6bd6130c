/*
 * Fills the buffer with a single BCryptGenRandom call and turns a failure status into an error
 * text.
 */
#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <string>

#include "base/diagnostics.h"
#include "os/random.h"

namespace cinderhold::os {

base::Status random_bytes(std::span<unsigned char> bytes) {
  const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // Failure codes of NTSTATUS are negative; the message shows the same bits as an unsigned decimal
  // number.
  if (status < 0) {
    return base::Status::error(
        base::format_message("the system's random generator failed ({})",
                             {std::to_string(static_cast<unsigned long>(status))}));
  }
  return base::Status::ok();
}

}  // namespace cinderhold::os
