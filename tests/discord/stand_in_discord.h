// A stand-in for the Discord client in tests: a Unix socket listener that answers the first frame
// of every connection with a scripted reply and records every byte it receives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cinderhold::discord::testing {

// A temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct RecordedFrame {
  std::uint32_t opcode = 0;
  std::string payload;
  std::string bytes;  // header and payload as they arrived
};

// Splits a received byte stream into its complete frames.
std::vector<RecordedFrame> split_frames(const std::string& stream);

// What the stand-in writes after the first frame of a connection.
struct StandInReply {
  std::string bytes;
  bool hang_up = false;  // close the connection right after the reply
};

// A READY dispatch, as a Discord client answers a handshake.
StandInReply ready_reply();

class StandInDiscord {
 public:
  // Listens at `socket_path`, creating the folders that lead to it.
  explicit StandInDiscord(std::string socket_path, StandInReply reply = ready_reply());
  // Closes every connection, stops listening and removes the socket.
  ~StandInDiscord();
  StandInDiscord(const StandInDiscord&) = delete;
  StandInDiscord& operator=(const StandInDiscord&) = delete;

  // The frames received on connection `index` (in order of acceptance), after waiting up to five
  // seconds for at least `count` of them.
  std::vector<RecordedFrame> frames(std::size_t index, std::size_t count);
  // Waits up to five seconds until connection `index` is closed by either side.
  bool wait_closed(std::size_t index);
  std::size_t connection_count();

 private:
  struct Connection {
    int fd = -1;
    std::string received;
    bool replied = false;
  };

  void serve();
  void on_readable(Connection& connection);

  std::string socket_path_;
  StandInReply reply_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Connection> connections_;
  std::thread server_;
};

}  // namespace cinderhold::discord::testing
