// The intro sound channel: "stop now" messages from the `IntroSound` state to the playback thread.
// Sending never blocks; the receiver waits without polling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace cinderhold::intro {

namespace detail {
struct StopQueue {
  std::mutex lock;
  std::condition_variable changed;
  std::size_t messages = 0;
  bool sender_gone = false;
};
}  // namespace detail

// The one sending end. Moving it moves the end; destroying it tells the receiver that no message
// will ever come.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<detail::StopQueue> queue) : queue_(std::move(queue)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) = delete;
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender();

  void send();

 private:
  std::shared_ptr<detail::StopQueue> queue_;
};

// The receiving end.
class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<detail::StopQueue> queue) : queue_(std::move(queue)) {}

  // Waits until a message arrives, the sender is gone or `deadline` passes, and takes the message.
  void wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<detail::StopQueue> queue_;
};

std::pair<StopSender, StopReceiver> make_stop_channel();

}  // namespace cinderhold::intro
