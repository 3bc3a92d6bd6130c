/*
 * Ties one process per user to a bound abstract socket and passes a later copy's start over it.
 * take() binds and listens, listen() starts a thread that polls the socket and a stop pipe, and
 * release() writes to that pipe and waits before closing the socket. The thread shares the Taken
 * state with the lock, so that state outlives whichever side goes first. A later copy calls
 * send_hand_over(), which checks the listener's user, writes one frame and waits for a one-byte
 * answer.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

#include "shell/thread.h"

namespace cinderhold::shell {
namespace {

constexpr char kAcknowledgement = '\x06';
// How long the running copy waits for a connected copy to send its frame.
constexpr auto kReceiveTimeout = std::chrono::milliseconds(500);
// Longer than kReceiveTimeout, so a thread still reading from a silent client can finish and
// notice the stop within the wait.
constexpr auto kReleaseWait = std::chrono::seconds(2);

using Clock = std::chrono::steady_clock;

// Closes a descriptor when it leaves scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor before taking the new one, so never pass the descriptor already
  // held.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// An abstract name is every byte that the length covers, so the length must stop at the last
// character; passing the whole struct would add zero bytes and name another socket. For "app" and
// user 1000 the name has 1 + 3 + 1 + 4 = 9 bytes. No terminator is needed, so a name may fill
// sun_path completely.
std::optional<sockaddr_un> socket_address(std::string_view app_identifier, socklen_t& length) {
  std::string name = instance_socket_name(app_identifier, ::getuid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() > sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  return address;
}

// Works from both ends of a connection, with the user id the kernel recorded for the other side. A
// failed query counts as another user.
bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

// Clamped at zero because poll takes a negative timeout as "wait forever"; zero still picks up
// data that is already there.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads exactly `size` bytes before the deadline.
bool read_exactly(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    pollfd watch{fd, POLLIN, 0};
    int ready = ::poll(&watch, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the peer closed before sending everything, so a partial frame is a failure.
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    pollfd watch{fd, POLLOUT, 0};
    int ready = ::poll(&watch, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a process-ending SIGPIPE.
    // MSG_DONTWAIT keeps a large frame from blocking past the deadline, since poll only promises
    // room for some bytes; the rest goes out in later rounds.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::optional<HandOver> receive_hand_over(int client) {
  if (!peer_is_same_user(client)) return std::nullopt;
  auto deadline = Clock::now() + kReceiveTimeout;
  std::string frame(kHandOverHeaderSize, '\0');
  if (!read_exactly(client, frame.data(), frame.size(), deadline)) return std::nullopt;
  auto body_size = hand_over_body_size(frame);
  if (!body_size) return std::nullopt;
  frame.resize(kHandOverHeaderSize + *body_size);
  if (!read_exactly(client, frame.data() + kHandOverHeaderSize, *body_size, deadline)) {
    return std::nullopt;
  }
  auto hand_over = decode_hand_over(frame);
  // Acknowledged once decoded, before delivery, so the sender does not wait for the callback. A
  // failed write is ignored and the hand-over is still delivered.
  if (hand_over) write_all(client, std::string_view(&kAcknowledgement, 1), deadline);
  return hand_over;
}

}  // namespace

// The listening socket and the pipe that stops its thread, shared by the lock and the thread.
struct InstanceLock::Taken {
  Descriptor listener;
  Descriptor stop_read;
  Descriptor stop_write;
  std::mutex mutex;
  std::condition_variable stopped_signal;
  // Both flags are guarded by the mutex. The thread uses the descriptors without it, which is why
  // they must stay open until `stopped` is set.
  bool listening = false;
  bool stopped = false;
};

std::string instance_socket_name(std::string_view app_identifier, unsigned user_id) {
  std::string name(1, '\0');
  name.append(app_identifier);
  name.push_back('.');
  name.append(std::to_string(user_id));
  return name;
}

InstanceLock::Outcome InstanceLock::take(std::string_view app_identifier,
                                         std::unique_ptr<InstanceLock>& lock, std::string& error) {
  socklen_t length = 0;
  auto address = socket_address(app_identifier, length);
  if (!address) {
    error = "the application identifier is too long for a socket name";
    return Outcome::Failed;
  }
  // Without SOCK_CLOEXEC a program started from here would inherit the socket and keep the name
  // bound after this process ends.
  Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) {
    error = std::strerror(errno);
    return Outcome::Failed;
  }
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), length) != 0) {
    if (errno == EADDRINUSE) return Outcome::HeldElsewhere;
    error = std::strerror(errno);
    return Outcome::Failed;
  }
  // Listening begins here, before any thread exists, so copies that connect early queue until
  // listen() starts accepting.
  if (::listen(listener.get(), 8) != 0) {
    error = std::strerror(errno);
    return Outcome::Failed;
  }
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return Outcome::Failed;
  }
  auto taken = std::make_shared<Taken>();
  taken->listener.reset(listener.release());
  taken->stop_read.reset(pipe_ends[0]);
  taken->stop_write.reset(pipe_ends[1]);
  lock.reset(new InstanceLock(std::move(taken)));
  return Outcome::Taken;
}

InstanceLock::~InstanceLock() {
  release();
}

std::string InstanceLock::listen(std::function<void(HandOver)> deliver) {
  // The thread captures this copy, which keeps the descriptors valid even if the lock is destroyed
  // after a timed-out wait.
  std::shared_ptr<Taken> taken = taken_;
  {
    std::lock_guard guard(taken->mutex);
    if (taken->listening || taken->listener.get() < 0) return "the lock is not held";
    taken->listening = true;
  }
  std::string error = start_detached_thread("single-instance", [taken, deliver] {
    for (;;) {
      pollfd watch[2] = {{taken->listener.get(), POLLIN, 0}, {taken->stop_read.get(), POLLIN, 0}};
      int ready = ::poll(watch, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // The stop pipe is checked first, so a stop wins over connections still queued.
      if (ready < 0 || watch[1].revents != 0) break;
      if ((watch[0].revents & POLLIN) == 0) continue;
      Descriptor client(::accept4(taken->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) continue;
      if (auto hand_over = receive_hand_over(client.get())) deliver(std::move(*hand_over));
    }
    std::lock_guard guard(taken->mutex);
    taken->stopped = true;
    taken->stopped_signal.notify_all();
  });
  if (!error.empty()) {
    std::lock_guard guard(taken->mutex);
    // No thread will ever set `stopped`, so release() must not wait for one.
    taken->listening = false;
  }
  return error;
}

void InstanceLock::release() {
  std::unique_lock guard(taken_->mutex);
  if (taken_->listener.get() < 0) return;
  if (taken_->listening) {
    char stop = 0;
    // Nothing reads this byte, so the pipe stays readable and a thread busy with a client still
    // sees it at its next poll. The wait lets go of the mutex, which the thread needs to set
    // `stopped`. Calling this from `deliver` would therefore wait the full two seconds and keep
    // the socket.
    [[maybe_unused]] ssize_t written = ::write(taken_->stop_write.get(), &stop, 1);
    taken_->stopped_signal.wait_for(guard, kReleaseWait, [&] { return taken_->stopped; });
    // A thread stuck past the wait keeps the socket: closing it under its feet could hand the
    // descriptor number to something else.
    if (!taken_->stopped) return;
  }
  taken_->listener.reset();
}

bool send_hand_over(std::string_view app_identifier, const HandOver& hand_over,
                    std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  socklen_t length = 0;
  auto address = socket_address(app_identifier, length);
  if (!address) return false;
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return false;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), length) != 0) {
    return false;
  }
  // The name is open to every user: hand nothing to a process of another user.
  if (!peer_is_same_user(socket.get())) return false;
  auto frame = encode_hand_over(hand_over);
  // Too long a command line: the running copy still learns that a copy was started.
  if (!frame) frame = encode_hand_over(HandOver{{}, hand_over.working_directory});
  // Last resort when the working directory does not fit either: an empty hand-over.
  if (!frame) frame = encode_hand_over(HandOver{});
  if (!write_all(socket.get(), *frame, deadline)) return false;
  char answer = 0;
  // False also covers a timeout or a closed connection, so it does not prove that nothing was
  // delivered.
  return read_exactly(socket.get(), &answer, 1, deadline) && answer == kAcknowledgement;
}

}  // namespace cinderhold::shell
