// The single-instance lock on Windows: a named mutex in the session's namespace is the lock, and a
// named pipe of the same name carries the hand-over. Both names hold the application identifier
// and the user's SID, and both objects admit only that user. The pipe is only ever created by the
// holder of the mutex; whether a pipe name is taken is not the lock.

#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/thread.h"
#include "os/single_instance.h"
#include "os/windows_error.h"
#include "os/windows_text.h"

namespace cinderhold::os {
namespace {

constexpr char kAcknowledgement = '\x06';
// How long the running copy waits for a connected copy to send its frame and to hang up.
constexpr DWORD kReceiveTimeoutMs = 500;
constexpr auto kReleaseWait = std::chrono::seconds(2);
constexpr DWORD kPipeBuffer = static_cast<DWORD>(kMaxHandOverFrame);

using Clock = std::chrono::steady_clock;

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }

 private:
  HANDLE handle_;
};

// `what`, a colon and the text of the calling thread's last error.
std::string with_last_error(std::string_view what) {
  return std::string(what) + ": " + windows_error_text(GetLastError());
}

DWORD remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

struct LocalMemory {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The TOKEN_USER of `token`, in a buffer of its own.
std::vector<unsigned char> token_user(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

PSID user_sid(std::vector<unsigned char>& user) {
  return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

std::vector<unsigned char> current_user() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  return token_user(token.get());
}

bool is_current_user(std::vector<unsigned char> user) {
  std::vector<unsigned char> self = current_user();
  PSID sid = user_sid(user), own = user_sid(self);
  return sid != nullptr && own != nullptr && EqualSid(sid, own);
}

// Whether the process `process_id` runs as the current user.
bool process_is_current_user(ULONG process_id) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return false;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return false;
  Handle token(raw);
  return is_current_user(token_user(token.get()));
}

// The names of the mutex and the pipe, and a security descriptor that admits the current user
// only.
struct Names {
  std::wstring mutex;
  std::wstring pipe;
  std::unique_ptr<void, LocalMemory> descriptor;
};

std::optional<Names> object_names(std::string_view app_identifier, std::string& error) {
  auto identifier = utf16_from_utf8(app_identifier);
  if (!identifier || identifier->empty() ||
      identifier->find_first_of(L"\\/") != std::wstring::npos ||
      identifier->find(L'\0') != std::wstring::npos) {
    error = "the application identifier cannot name a system object";
    return std::nullopt;
  }
  std::vector<unsigned char> user = current_user();
  wchar_t* raw_sid = nullptr;
  if (user.empty() || !ConvertSidToStringSidW(user_sid(user), &raw_sid)) {
    error = with_last_error("the user's SID is unknown");
    return std::nullopt;
  }
  std::unique_ptr<wchar_t, LocalMemory> sid(raw_sid);
  std::wstring name = *identifier + L"." + sid.get();
  if (name.size() > 200) {
    error = "the application identifier is too long for a system object's name";
    return std::nullopt;
  }
  // Protected DACL: full access for the user, nobody else.
  std::wstring sddl = std::wstring(L"D:P(A;;GA;;;") + sid.get() + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    error = with_last_error("no security descriptor");
    return std::nullopt;
  }
  return Names{L"Local\\" + name, L"\\\\.\\pipe\\" + name,
               std::unique_ptr<void, LocalMemory>(descriptor)};
}

// One read or write on an overlapped pipe handle, waited for until `deadline`. Answers the bytes
// moved, nothing when the call failed or timed out (then it is cancelled).
std::optional<DWORD> transfer(HANDLE pipe, bool write, void* data, DWORD size,
                              Clock::time_point deadline) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return std::nullopt;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  BOOL done = write ? WriteFile(pipe, data, size, nullptr, &overlapped)
                    : ReadFile(pipe, data, size, nullptr, &overlapped);
  if (!done && GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  DWORD moved = 0;
  if (WaitForSingleObject(event.get(), remaining_ms(deadline)) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &overlapped);
    GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
    return std::nullopt;
  }
  if (!GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) return std::nullopt;
  return moved;
}

bool read_exactly(HANDLE pipe, char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    auto got = transfer(pipe, false, data, static_cast<DWORD>(size), deadline);
    if (!got || *got == 0) return false;
    data += *got;
    size -= *got;
  }
  return true;
}

bool write_all(HANDLE pipe, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    auto sent = transfer(pipe, true, const_cast<char*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()), deadline);
    if (!sent || *sent == 0) return false;
    bytes.remove_prefix(*sent);
  }
  return true;
}

// Whether the copy at the other end of the pipe runs as the current user: the server takes on the
// client's identity for a moment and reads it.
bool client_is_current_user(HANDLE pipe) {
  if (!ImpersonateNamedPipeClient(pipe)) return false;
  HANDLE raw = nullptr;
  BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw);
  // Going on as someone else is not an option.
  if (!RevertToSelf())
    base::fatal(with_last_error("the single-instance thread cannot revert to itself"));
  if (!opened) return false;
  Handle token(raw);
  return is_current_user(token_user(token.get()));
}

std::optional<HandOver> receive_hand_over(HANDLE pipe) {
  if (!client_is_current_user(pipe)) return std::nullopt;
  auto deadline = Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
  std::string frame(kHandOverHeaderSize, '\0');
  if (!read_exactly(pipe, frame.data(), frame.size(), deadline)) return std::nullopt;
  auto body_size = hand_over_body_size(frame);
  if (!body_size) return std::nullopt;
  frame.resize(kHandOverHeaderSize + *body_size);
  if (!read_exactly(pipe, frame.data() + kHandOverHeaderSize, *body_size, deadline)) {
    return std::nullopt;
  }
  return decode_hand_over(frame);
}

// Waits until the client hangs up (or the deadline passes): disconnecting first would throw away
// the acknowledgement before the client has read it.
void wait_for_hang_up(HANDLE pipe, Clock::time_point deadline) {
  char ignored = 0;
  while (auto got = transfer(pipe, false, &ignored, 1, deadline)) {
    if (*got == 0) return;
  }
}

// Waits for the next client on the pipe, or for `stop`. Answers whether a client is connected.
bool wait_for_client(HANDLE pipe, HANDLE stop) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  if (ConnectNamedPipe(pipe, &overlapped)) return true;
  switch (GetLastError()) {
    case ERROR_PIPE_CONNECTED:
      return true;
    case ERROR_IO_PENDING:
      break;
    default:
      return false;
  }
  HANDLE events[2] = {stop, event.get()};
  DWORD ignored = 0;
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
    CancelIoEx(pipe, &overlapped);
    GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) != 0;
}

}  // namespace

// The mutex, the pipe and the event that stops the listening thread, shared by the lock and the
// thread.
struct InstanceLock::Taken {
  Handle mutex_object;
  Handle pipe;
  Handle stop;
  std::mutex mutex;
  std::condition_variable stopped_signal;
  bool listening = false;
  bool stopped = false;
};

InstanceLock::Outcome InstanceLock::take(std::string_view app_identifier,
                                         std::unique_ptr<InstanceLock>& lock, std::string& error) {
  auto names = object_names(app_identifier, error);
  if (!names) return Outcome::Failed;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, names->descriptor.get(), FALSE};
  Handle mutex_object(CreateMutexW(&attributes, FALSE, names->mutex.c_str()));
  if (!mutex_object) {
    // The name exists but this process may not open it: a copy of the same user at a higher
    // integrity level (run as administrator) holds it.
    if (GetLastError() == ERROR_ACCESS_DENIED) return Outcome::HeldElsewhere;
    error = with_last_error("the lock cannot be created");
    return Outcome::Failed;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) return Outcome::HeldElsewhere;
  Handle pipe(
      CreateNamedPipeW(names->pipe.c_str(),
                       PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, kPipeBuffer, kPipeBuffer, 0, &attributes));
  if (!pipe) {
    // Only the holder of the lock makes this pipe: someone else has taken its name.
    error = with_last_error("the hand-over pipe cannot be created");
    return Outcome::Failed;
  }
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) {
    error = with_last_error("no event");
    return Outcome::Failed;
  }
  auto taken = std::make_shared<Taken>();
  taken->mutex_object.reset(mutex_object.release());
  taken->pipe.reset(pipe.release());
  taken->stop.reset(stop.release());
  lock.reset(new InstanceLock(std::move(taken)));
  return Outcome::Taken;
}

InstanceLock::~InstanceLock() {
  release();
}

base::Status InstanceLock::listen(std::function<void(HandOver)> deliver) {
  std::shared_ptr<Taken> taken = taken_;
  {
    std::lock_guard guard(taken->mutex);
    if (taken->listening || !taken->pipe) return base::Status::error("the lock is not held");
    taken->listening = true;
  }
  base::Status started = base::start_detached_thread("single-instance", [taken, deliver] {
    HANDLE pipe = taken->pipe.get();
    while (WaitForSingleObject(taken->stop.get(), 0) == WAIT_TIMEOUT) {
      if (!wait_for_client(pipe, taken->stop.get())) {
        // A client that came and went before the wait: make the instance ready for the next, and
        // do not spin should the pipe keep failing.
        DisconnectNamedPipe(pipe);
        WaitForSingleObject(taken->stop.get(), 50);
        continue;
      }
      auto hand_over = receive_hand_over(pipe);
      if (hand_over) {
        auto deadline = Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
        write_all(pipe, std::string_view(&kAcknowledgement, 1), deadline);
        deliver(std::move(*hand_over));
        wait_for_hang_up(pipe, deadline);
      }
      DisconnectNamedPipe(pipe);
    }
    std::lock_guard guard(taken->mutex);
    taken->stopped = true;
    taken->stopped_signal.notify_all();
  });
  if (!started) {
    std::lock_guard guard(taken->mutex);
    taken->listening = false;
  }
  return started;
}

void InstanceLock::release() {
  std::unique_lock guard(taken_->mutex);
  if (!taken_->mutex_object) return;
  if (taken_->listening) {
    SetEvent(taken_->stop.get());
    taken_->stopped_signal.wait_for(guard, kReleaseWait, [&] { return taken_->stopped; });
    // A thread stuck past the wait keeps the pipe and with it the lock: closing the handle under
    // its feet could hand the value to something else.
    if (!taken_->stopped) return;
  }
  taken_->pipe.reset();
  taken_->mutex_object.reset();
}

bool send_hand_over(std::string_view app_identifier, const HandOver& hand_over,
                    std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string error;
  auto names = object_names(app_identifier, error);
  if (!names) return false;
  Handle pipe;
  for (;;) {
    // Identification only: the running copy may learn who connects, not act as them.
    pipe.reset(CreateFileW(
        names->pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    if (GetLastError() != ERROR_PIPE_BUSY) return false;
    DWORD left = remaining_ms(deadline);
    if (left == 0) return false;
    if (!WaitNamedPipeW(names->pipe.c_str(), left)) Sleep(10);
  }
  // Any user could have made a pipe of this name: hand nothing to a process of another user.
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &server) || !process_is_current_user(server)) {
    return false;
  }
  // This copy was just started by the user and may take the foreground; the running copy may not
  // until it is allowed to.
  AllowSetForegroundWindow(server);
  auto frame = encode_hand_over(hand_over);
  // Too long a command line: the running copy still learns that a copy was started.
  if (!frame) frame = encode_hand_over(HandOver{{}, hand_over.working_directory});
  if (!frame) frame = encode_hand_over(HandOver{});
  if (!write_all(pipe.get(), *frame, deadline)) return false;
  char answer = 0;
  return read_exactly(pipe.get(), &answer, 1, deadline) && answer == kAcknowledgement;
}

}  // namespace cinderhold::os
