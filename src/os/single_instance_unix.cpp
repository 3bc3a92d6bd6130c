#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/diagnostics.h"
#include "base/thread.h"
#include "os/single_instance.h"

namespace cinderhold::os {
namespace {

constexpr char kAcknowledgement = '\x06';
// How long the running copy waits for a connected copy to send its frame.
constexpr auto kReceiveTimeout = std::chrono::milliseconds(500);
constexpr auto kReleaseWait = std::chrono::seconds(2);
// Where the per-user folder goes when the session has no runtime folder of its own, and how many
// other names are tried when another user already holds a name there.
constexpr std::string_view kSharedParent = "/tmp";
constexpr int kSharedNames = 8;

using Clock = std::chrono::steady_clock;

// Closes a descriptor when it leaves scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The folder that holds the lock file and the hand-over socket: a folder of this user that no
// other user may enter or write to.
struct Place {
  std::string folder;
  std::string lock_name;
  std::string socket_name;
  std::string socket_path() const { return folder + "/" + socket_name; }
};

// Why `path` is no private folder of this user; empty when it is one. Opened without following a
// symbolic link, and judged by what was opened.
std::string private_folder_fault(const std::string& path, bool fix_mode) {
  Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    return errno == ELOOP || errno == ENOTDIR ? "not a folder" : std::strerror(errno);
  }
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return std::strerror(errno);
  if (info.st_uid != ::getuid()) return "owned by another user";
  // A folder this copy has just made: the mask may have taken bits away, never given any.
  if (fix_mode && (info.st_mode & 0777) != 0700 && ::fchmod(folder.get(), 0700) == 0) return "";
  if ((info.st_mode & 0777) != 0700) return "open to other users";
  return "";
}

bool fits_a_socket_address(const std::string& path) {
  return path.size() < sizeof(sockaddr_un::sun_path);
}

// The session's runtime folder when it is usable, else the first per-user folder under /tmp that
// this user holds or can make. Absent when there is none. `passed_over` names each folder that was
// not used, and why.
std::optional<Place> find_place(std::string_view app_identifier, std::string& passed_over) {
  Place place;
  place.lock_name = std::string(app_identifier) + ".lock";
  place.socket_name = std::string(app_identifier) + ".sock";
  std::string notes;

  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    std::string folder = runtime;
    std::string fault =
        folder.starts_with('/') ? private_folder_fault(folder, false) : "not an absolute path";
    place.folder = folder;
    if (fault.empty() && !fits_a_socket_address(place.socket_path())) fault = "too long a path";
    if (fault.empty()) return place;
    notes = base::format_message("XDG_RUNTIME_DIR {}: {}", {folder, fault});
  }

  const std::string shared =
      base::format_message("{}/{}.{}", {kSharedParent, app_identifier, std::to_string(::getuid())});
  for (int attempt = 0; attempt < kSharedNames; ++attempt) {
    std::string folder = attempt == 0 ? shared : shared + "." + std::to_string(attempt);
    const bool made = ::mkdir(folder.c_str(), 0700) == 0;
    std::string fault;
    if (!made && errno != EEXIST) {
      fault = std::strerror(errno);
    } else {
      fault = private_folder_fault(folder, made);
    }
    place.folder = folder;
    if (fault.empty() && !fits_a_socket_address(place.socket_path())) fault = "too long a path";
    if (fault.empty()) break;
    if (!notes.empty()) notes += "; ";
    notes += base::format_message("{}: {}", {folder, fault});
    place.folder.clear();
  }
  passed_over = notes;
  if (place.folder.empty()) return std::nullopt;
  return place;
}

std::optional<sockaddr_un> socket_address(const Place& place, socklen_t& length) {
  const std::string path = place.socket_path();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!fits_a_socket_address(path)) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return address;
}

bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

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
  if (hand_over) write_all(client, std::string_view(&kAcknowledgement, 1), deadline);
  return hand_over;
}

bool is_valid_identifier(std::string_view app_identifier) {
  return !app_identifier.empty() &&
         app_identifier.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos &&
         app_identifier != "." && app_identifier != "..";
}

}  // namespace

// The lock file (its lock is the instance lock), the listening socket beside it and the pipe that
// stops the listening thread, shared by the lock and the thread. Without a place the launcher runs
// unlocked and holds nothing.
struct InstanceLock::Taken {
  std::optional<Place> place;
  Descriptor lock_file;
  Descriptor listener;
  Descriptor stop_read;
  Descriptor stop_write;
  std::mutex mutex;
  std::condition_variable stopped_signal;
  bool listening = false;
  bool stopped = false;
};

InstanceLock::Outcome InstanceLock::take(std::string_view app_identifier,
                                         std::unique_ptr<InstanceLock>& lock, std::string& error) {
  if (!is_valid_identifier(app_identifier)) {
    error = "the application identifier cannot name a file";
    return Outcome::Failed;
  }
  auto taken = std::make_shared<Taken>();
  std::string passed_over;
  taken->place = find_place(app_identifier, passed_over);
  if (!taken->place) {
    // Other users hold every name this copy could use: run on, without the lock.
    base::report(base::format_message("single-instance lock unavailable, running without it: {}",
                                      {passed_over}));
    lock.reset(new InstanceLock(std::move(taken)));
    return Outcome::Taken;
  }
  if (!passed_over.empty()) {
    base::report(base::format_message("single-instance lock in {}, passed over {}",
                                      {taken->place->folder, passed_over}));
  }
  const Place& place = *taken->place;

  Descriptor folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat folder_info {};
  if (folder.get() < 0 || ::fstat(folder.get(), &folder_info) != 0) {
    error = base::format_message("{}: {}", {place.folder, std::strerror(errno)});
    return Outcome::Failed;
  }
  if (folder_info.st_uid != ::getuid() || (folder_info.st_mode & 0777) != 0700) {
    error =
        base::format_message("{}: changed hands while the lock was being taken", {place.folder});
    return Outcome::Failed;
  }
  Descriptor lock_file(::openat(folder.get(), place.lock_name.c_str(),
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock_file.get() < 0) {
    error =
        base::format_message("{}/{}: {}", {place.folder, place.lock_name, std::strerror(errno)});
    return Outcome::Failed;
  }
  // The kernel drops the lock when the process ends, however it ends.
  while (::flock(lock_file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Outcome::HeldElsewhere;
    error =
        base::format_message("{}/{}: {}", {place.folder, place.lock_name, std::strerror(errno)});
    return Outcome::Failed;
  }

  // A socket left behind by a copy that ended without releasing is stale: only the holder of the
  // lock file binds the name.
  if (::unlinkat(folder.get(), place.socket_name.c_str(), 0) != 0 && errno != ENOENT) {
    error = base::format_message("{}: {}", {place.socket_path(), std::strerror(errno)});
    return Outcome::Failed;
  }
  socklen_t length = 0;
  auto address = socket_address(place, length);
  Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!address || listener.get() < 0) {
    error = address ? std::strerror(errno) : "the socket path is too long";
    return Outcome::Failed;
  }
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), length) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    error = base::format_message("{}: {}", {place.socket_path(), std::strerror(errno)});
    return Outcome::Failed;
  }
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return Outcome::Failed;
  }
  taken->lock_file = std::move(lock_file);
  taken->listener = std::move(listener);
  taken->stop_read.reset(pipe_ends[0]);
  taken->stop_write.reset(pipe_ends[1]);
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
    // Running unlocked: nobody can reach this copy, and take() has said so.
    if (!taken->place) return base::Status::ok();
    if (taken->listening || taken->listener.get() < 0)
      return base::Status::error("the lock is not held");
    taken->listening = true;
  }
  base::Status started = base::start_detached_thread("single-instance", [taken, deliver] {
    for (;;) {
      pollfd watch[2] = {{taken->listener.get(), POLLIN, 0}, {taken->stop_read.get(), POLLIN, 0}};
      int ready = ::poll(watch, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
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
  if (!started) {
    std::lock_guard guard(taken->mutex);
    taken->listening = false;
  }
  return started;
}

void InstanceLock::release() {
  std::unique_lock guard(taken_->mutex);
  if (taken_->lock_file.get() < 0) return;
  bool stopped = true;
  if (taken_->listening) {
    char stop = 0;
    [[maybe_unused]] ssize_t written = ::write(taken_->stop_write.get(), &stop, 1);
    taken_->stopped_signal.wait_for(guard, kReleaseWait, [&] { return taken_->stopped; });
    stopped = taken_->stopped;
  }
  // The name goes before the lock, so that it never removes the socket of the next holder.
  ::unlink(taken_->place->socket_path().c_str());
  // A thread stuck past the wait keeps its socket open: closing it under its feet could hand the
  // descriptor number to something else. The name and the lock are free all the same.
  if (stopped) taken_->listener.reset();
  taken_->lock_file.reset();
}

bool send_hand_over(std::string_view app_identifier, const HandOver& hand_over,
                    std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  if (!is_valid_identifier(app_identifier)) return false;
  std::string passed_over;
  auto place = find_place(app_identifier, passed_over);
  if (!place) return false;
  socklen_t length = 0;
  auto address = socket_address(*place, length);
  if (!address) return false;
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return false;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), length) != 0) {
    return false;
  }
  // Hand nothing to a process of another user.
  if (!peer_is_same_user(socket.get())) return false;
  auto frame = encode_hand_over(hand_over);
  // Too long a command line: the running copy still learns that a copy was started.
  if (!frame) frame = encode_hand_over(HandOver{{}, hand_over.working_directory});
  if (!frame) frame = encode_hand_over(HandOver{});
  if (!write_all(socket.get(), *frame, deadline)) return false;
  char answer = 0;
  return read_exactly(socket.get(), &answer, 1, deadline) && answer == kAcknowledgement;
}

}  // namespace cinderhold::os
