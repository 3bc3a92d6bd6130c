/*
 * Fills the buffer from getrandom, calling again from where it stopped, because one call may
 * deliver fewer bytes than asked or be interrupted by a signal.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "os/random.h"

namespace cinderhold::os {

base::Status random_bytes(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::Status::error(std::strerror(errno));
    filled += static_cast<std::size_t>(got);
  }
  return base::Status::ok();
}

}  // namespace cinderhold::os
