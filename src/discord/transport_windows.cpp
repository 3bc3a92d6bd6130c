// Named pipe transport, for Windows.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "discord/ipc_candidates.h"
#include "discord/transport.h"

namespace cinderhold::discord {
namespace {

// Owns one handle and closes it on destruction. INVALID_HANDLE_VALUE, which CreateFileW returns on
// failure, stands for no handle. Copying is deleted so that a handle is closed once.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class NamedPipeTransport final : public Transport {
 public:
  explicit NamedPipeTransport(HANDLE pipe) : pipe_(pipe) {}

  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // WriteFile takes a 32-bit length, so a larger buffer is capped here and the rest follows in
      // later turns.
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
      DWORD written = 0;
      // A write that reports success but moves no bytes is treated as a failure, because repeating
      // it could loop forever.
      if (!WriteFile(pipe_.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
        return false;
      }
      bytes.remove_prefix(written);
    }
    return true;
  }

  bool read_exact(std::span<char> into) override {
    while (!into.empty()) {
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(into.size(), MAXDWORD));
      DWORD received = 0;
      // A message-mode pipe reports the rest of a longer message as ERROR_MORE_DATA.
      if (!ReadFile(pipe_.get(), into.data(), chunk, &received, nullptr) &&
          GetLastError() != ERROR_MORE_DATA) {
        return false;
      }
      // No bytes means no progress, so this ends the read even when the call itself did not fail.
      if (received == 0) return false;
      // When a 50-byte message is read for its 8-byte header first, the other 42 bytes stay in the
      // pipe for the next read.
      into = into.subspan(received);
    }
    return true;
  }

 private:
  UniqueHandle pipe_;
};

}  // namespace

std::unique_ptr<Transport> connect_first(const std::vector<std::string>& candidates) {
  for (const std::string& name : candidates) {
    const std::wstring wide_name(name.begin(), name.end());  // the names are ASCII
    // Without FILE_FLAG_OVERLAPPED the handle is synchronous: reads and writes block the calling
    // thread and may pass a null OVERLAPPED pointer.
    HANDLE pipe = CreateFileW(wide_name.c_str(), FILE_READ_DATA | FILE_WRITE_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return std::make_unique<NamedPipeTransport>(pipe);
  }
  return nullptr;
}

std::vector<std::string> discord_ipc_candidates() {
  return ipc_pipe_names();
}

std::unique_ptr<Transport> connect_to_discord() {
  return connect_first(discord_ipc_candidates());
}

bool system_random_bytes(std::span<unsigned char> into) {
  while (!into.empty()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(into.size(), ULONG_MAX));
    // A null algorithm handle is allowed only together with the system-preferred flag. The call
    // fills the whole chunk or fails, so the span can advance by the full chunk.
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, into.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    into = into.subspan(chunk);
  }
  return true;
}

std::uint32_t current_process_id() {
  return GetCurrentProcessId();
}

}  // namespace cinderhold::discord
