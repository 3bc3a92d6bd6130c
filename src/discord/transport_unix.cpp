// Unix domain socket transport, for every system but Windows.
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "discord/ipc_candidates.h"
#include "discord/transport.h"

namespace cinderhold::discord {
namespace {

// Owns one descriptor and closes it on destruction. A negative value means nothing is owned, which
// covers both a failed socket() and an object that was moved from. Declaring the move operations
// also removes copying, so two owners cannot close the same descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class UnixSocketTransport final : public Transport {
 public:
  explicit UnixSocketTransport(UniqueFd socket) : socket_(std::move(socket)) {}

  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL: a closed peer answers EPIPE instead of raising SIGPIPE.
      ssize_t written = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // A signal arrived before any byte was taken, so the same bytes are offered again.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      // The kernel may take only part: if 60 of 100 bytes went out, the next turn sends the
      // remaining 40.
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  bool read_exact(std::span<char> into) override {
    while (!into.empty()) {
      ssize_t received = ::recv(socket_.get(), into.data(), into.size(), 0);
      if (received < 0 && errno == EINTR) continue;
      // Zero means the peer closed the stream before the buffer was full. An empty buffer skips
      // the loop and succeeds without a call, as for a frame with no payload.
      if (received <= 0) return false;
      into = into.subspan(static_cast<std::size_t>(received));
    }
    return true;
  }

 private:
  UniqueFd socket_;
};

// The socket's peer runs as the same user as the launcher: in a shared folder such as /tmp another
// user could otherwise listen under the expected name.
bool peer_is_same_user(int fd) {
#ifdef SO_PEERCRED
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // A query that fails counts as a different user, so the connection is refused.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return false;
  return uid == ::getuid();
#endif
}

std::unique_ptr<Transport> connect_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The array must also hold the terminating NUL, which the copy below includes, so a path of
  // exactly its size is refused. Cutting a long path short would name a different socket.
  if (path.empty() || path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  // SOCK_CLOEXEC keeps the descriptor out of programs this process starts with exec. Each early
  // return below closes it through UniqueFd.
  UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.get() < 0) return nullptr;
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return nullptr;
  }
  // The peer is known only once connected, and this check comes before any byte is exchanged. A
  // refusal looks like any other failed candidate, so connect_first moves on to the next path.
  if (!peer_is_same_user(connection.get())) return nullptr;
  return std::make_unique<UnixSocketTransport>(std::move(connection));
}

}  // namespace

std::unique_ptr<Transport> connect_first(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (auto transport = connect_socket(path)) return transport;
  }
  return nullptr;
}

std::vector<std::string> discord_ipc_candidates() {
  return ipc_socket_candidates(ipc_base_folder([](std::string_view name) {
    // getenv needs a NUL-terminated name, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  }));
}

std::unique_ptr<Transport> connect_to_discord() {
  return connect_first(discord_ipc_candidates());
}

bool system_random_bytes(std::span<unsigned char> into) {
  while (!into.empty()) {
    // The call may deliver fewer bytes than asked for, so the loop goes on with the unfilled rest.
    ssize_t got = ::getrandom(into.data(), into.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into = into.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

}  // namespace cinderhold::discord
