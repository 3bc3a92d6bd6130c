/*
 * Runs a Unix socket server on its own thread, so a test can connect to it and then look at the
 * frames that arrived. The constructor binds and listens before it starts the thread, so a client
 * may connect as soon as it returns. The server thread polls, appends what it reads to the
 * connection's buffer and signals `changed_`; the test thread waits on that condition and splits
 * the buffer afresh at each look. A byte in the `wake_` pipe ends the server thread.
 */
#include "stand_in_discord.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "discord/wire.h"

namespace cinderhold::discord::testing {
namespace {

constexpr auto kPatience = std::chrono::seconds(5);

std::uint32_t read_le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Goes from the highest byte down, so 29 00 00 00 in hex gives 0x29, or 41. The cast keeps bytes
  // from 0x80 up from being sign-extended over the higher bits.
  for (int k = 3; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a departed client into an error return; otherwise SIGPIPE
    // could end the whole test process.
    ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ch-discord-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<RecordedFrame> split_frames(const std::string& stream) {
  std::vector<RecordedFrame> frames;
  std::size_t at = 0;
  while (stream.size() - at >= kFrameHeaderSize) {
    const std::uint32_t length = read_le32(stream, at + 4);
    // An incomplete last frame is left out. Comparing by subtraction cannot wrap, because the loop
    // condition already guarantees a whole header.
    if (stream.size() - at - kFrameHeaderSize < length) break;
    frames.push_back({read_le32(stream, at), stream.substr(at + kFrameHeaderSize, length),
                      stream.substr(at, kFrameHeaderSize + length)});
    at += kFrameHeaderSize + length;
  }
  return frames;
}

StandInReply ready_reply() {
  return {encode_frame(Opcode::Frame,
                       R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})"),
          false};
}

StandInDiscord::StandInDiscord(std::string socket_path, StandInReply reply)
    : socket_path_(std::move(socket_path)), reply_(std::move(reply)) {
  std::filesystem::create_directories(std::filesystem::path(socket_path_).parent_path());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `>=` reserves the byte for the terminating zero, which the copy below includes.
  if (socket_path_.size() >= sizeof address.sun_path) throw std::runtime_error("path too long");
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0) {
    throw std::runtime_error("stand-in cannot listen at " + socket_path_);
  }
  server_ = std::thread([this] { serve(); });
}

StandInDiscord::~StandInDiscord() {
  const char stop = 's';
  (void)!::write(wake_[1], &stop, 1);
  // After the join no other thread touches the connections, so they are closed without the lock.
  server_.join();
  for (Connection& connection : connections_) {
    if (connection.fd >= 0) ::close(connection.fd);
  }
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::unlink(socket_path_.c_str());
}

void StandInDiscord::serve() {
  while (true) {
    std::vector<pollfd> watched = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<std::size_t> watched_index;
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        // Closed connections keep their slot, so the indexes tests use stay stable;
        // `watched_index` maps poll entries back to those slots.
        if (connections_[i].fd < 0) continue;
        watched.push_back({connections_[i].fd, POLLIN, 0});
        watched_index.push_back(i);
      }
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    if (watched[0].revents != 0) return;
    if (watched[1].revents & POLLIN) {
      int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) {
        std::lock_guard lock(mutex_);
        connections_.push_back({accepted, {}, false});
      }
    }
    // Entries 0 and 1 are the pipe and the listener. A connection accepted just above is first
    // polled in the next round.
    for (std::size_t k = 2; k < watched.size(); ++k) {
      if (watched[k].revents != 0) on_readable(connections_[watched_index[k - 2]]);
    }
  }
}

// Only the server thread changes a connection's fd and adds to `received`, always under the lock;
// the vector itself grows only on this thread, so the reference stays valid here.
void StandInDiscord::on_readable(Connection& connection) {
  char buffer[4096];
  ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
  std::lock_guard lock(mutex_);
  if (got <= 0) {
    ::close(connection.fd);
    connection.fd = -1;
  } else {
    connection.received.append(buffer, static_cast<std::size_t>(got));
    // Waits for a whole frame, which may take several reads, and replies once per connection.
    if (!connection.replied && !split_frames(connection.received).empty()) {
      connection.replied = true;
      send_all(connection.fd, reply_.bytes);
      if (reply_.hang_up) {
        ::close(connection.fd);
        connection.fd = -1;
      }
    }
  }
  // Signals closes as well as new data, since `wait_closed` waits on the same condition.
  changed_.notify_all();
}

std::vector<RecordedFrame> StandInDiscord::frames(std::size_t index, std::size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kPatience, [&] {
    return index < connections_.size() &&
           split_frames(connections_[index].received).size() >= count;
  });
  // After a timeout the result may hold fewer than `count` frames, or none if the connection never
  // came.
  if (index >= connections_.size()) return {};
  return split_frames(connections_[index].received);
}

bool StandInDiscord::wait_closed(std::size_t index) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(
      lock, kPatience, [&] { return index < connections_.size() && connections_[index].fd < 0; });
}

std::size_t StandInDiscord::connection_count() {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

}  // namespace cinderhold::discord::testing
