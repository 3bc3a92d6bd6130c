// Our client against a real, independent IPC server (the npm package in peer/), run with node.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config.h"
#include "discord/ipc_candidates.h"
#include "discord/ipc_client.h"
#include "discord/publisher.h"
#include "stand_in_discord.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace cinderhold::discord {
namespace {

namespace fs = std::filesystem;

const fs::path kPeerFolder = CINDERHOLD_DISCORD_PEER_DIR;

// Looks through PATH from left to right, as a shell does, and gives the first entry the process
// may execute. An unset PATH is treated as empty and finds nothing.
std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "";
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    // With no colon left, substr takes the whole rest, and the line that shortens the view then
    // empties it, which ends the loop.
    const fs::path candidate = fs::path(folders.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
  }
  return std::nullopt;
}

// Records what passes through a transport, so the test sees the frames the client exchanged.
class TappedTransport final : public Transport {
 public:
  explicit TappedTransport(std::unique_ptr<Transport> inner) : inner_(std::move(inner)) {}
  bool write_all(std::string_view bytes) override {
    // Recorded before the write, so bytes of a failed write are kept too.
    written.append(bytes);
    return inner_->write_all(bytes);
  }
  bool read_exact(std::span<char> into) override {
    // Recorded only after success, since a failed read may leave the buffer partly filled.
    if (!inner_->read_exact(into)) return false;
    read.append(into.data(), into.size());
    return true;
  }
  std::string written;
  std::string read;

 private:
  std::unique_ptr<Transport> inner_;
};

// The peer server, a child process listening in a temporary folder. A watchdog ends it if the
// test has not finished in time, so that a silent peer fails the test instead of hanging it.
class PeerServer {
 public:
  // Node must already have been found, because the result of the lookup is used unchecked here.
  explicit PeerServer(const std::string& folder) {
    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + folder};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      // The inherited value is left out, so the child sees just one XDG_RUNTIME_DIR, the temporary
      // folder.
      if (std::string_view(*entry).starts_with("XDG_RUNTIME_DIR=")) continue;
      environment.emplace_back(*entry);
    }
    // These pointers lead into the strings of environment, so they are taken once that list is
    // complete; adding to it later could move the strings. The closing null marks the end for
    // posix_spawn.
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string node = find_program("node")->string();
    std::string script = (kPeerFolder / "serve.mjs").string();
    char* argv[] = {node.data(), script.data(), nullptr};
    if (::posix_spawn(&pid_, node.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
    // Started after pid_ is set, so the thread can read it without the lock.
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      // wait_for gives the value of finished_ at the end, so the child is stopped only if 30
      // seconds pass without the destructor having run.
      if (!done_.wait_for(lock, std::chrono::seconds(30), [this] { return finished_; })) stop();
    });
  }

  // The order matters: the watchdog is told to finish and joined before the child is reaped. Until
  // waitpid returns, the process id stays reserved, so neither signal can reach an unrelated
  // process.
  ~PeerServer() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    watchdog_.join();
    stop();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  bool started() const { return pid_ > 0; }

 private:
  // May run twice, from the watchdog and from the destructor.
  void stop() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }

  pid_t pid_ = -1;
  std::mutex mutex_;
  std::condition_variable done_;
  // Guarded by mutex_; set once, by the destructor.
  bool finished_ = false;
  std::thread watchdog_;
};

TEST(DiscordPeer, OpenServerAnswersTheHandshakeAndEchoesThePresence) {
  if (!find_program("node")) GTEST_SKIP() << "node is not installed";
  if (!fs::exists(kPeerFolder / "node_modules/arrpc/src/server.js")) {
    GTEST_SKIP() << "the peer server is not installed (npm ci in " << kPeerFolder << ")";
  }
  testing::TempFolder folder;
  PeerServer peer(folder.path());
  ASSERT_TRUE(peer.started());

  const std::vector<std::string> candidates = ipc_socket_candidates(folder.path());
  // Borrowed from the transport the client owns. It is set on each successful connect and is valid
  // only while the client keeps that transport.
  TappedTransport* tap = nullptr;
  IpcClient client(std::string(config::kDiscordApplicationId), [&]() -> std::unique_ptr<Transport> {
    auto transport = connect_first(candidates);
    if (!transport) return nullptr;
    auto tapped = std::make_unique<TappedTransport>(std::move(transport));
    tap = tapped.get();
    return tapped;
  });
  // Node needs time to start listening, so refused connections are retried. The 20 seconds end
  // before the watchdog's 30, so a peer that never listens fails here first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  IpcOutcome connected = client.connect();
  // Any outcome other than a failed connection ends the loop at once, such as a bad handshake
  // reply.
  while (connected == IpcOutcome::ConnectionFailed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    connected = client.connect();
  }
  ASSERT_EQ(connected, IpcOutcome::Success);

  const auto ready = testing::split_frames(tap->read);
  // The client has read one frame and nothing beyond it, so the next read starts at a frame
  // boundary.
  ASSERT_EQ(ready.size(), 1u);
  const auto dispatch = nlohmann::json::parse(ready[0].payload);
  EXPECT_EQ(dispatch["cmd"], "DISPATCH");
  EXPECT_EQ(dispatch["evt"], "READY");

  const std::uint64_t start_time = static_cast<std::uint64_t>(std::time(nullptr)) - 300;
  ASSERT_EQ(client.set_activity(presence_activity(start_time)), IpcOutcome::Success);
  ReceivedFrame echo;
  // set_activity leaves the peer's answer unread, so the test reads it itself, through the tap.
  ASSERT_EQ(read_frame(*tap, echo), IpcOutcome::Success);
  // The last frame written is the update, and its nonce must come back in the answer.
  const auto sent = nlohmann::json::parse(testing::split_frames(tap->written).back().payload);
  const auto answer = nlohmann::json::parse(echo.payload);
  EXPECT_EQ(answer["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(answer["nonce"], sent["nonce"]);
  EXPECT_EQ(answer["data"]["details"], "Play Cinderhold");
  // The start time comes back in milliseconds: 1700000000 would return as 1700000000000.
  EXPECT_EQ(answer["data"]["timestamps"]["start"], start_time * 1000);
  EXPECT_EQ(answer["data"]["application_id"], config::kDiscordApplicationId);
  EXPECT_EQ(client.close(), IpcOutcome::Success);
}

}  // namespace
}  // namespace cinderhold::discord
