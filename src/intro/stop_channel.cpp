/*
 * Both ends share one queue through a shared_ptr, so either may outlive the other; its fields
 * change under its lock, and waiters are notified once the lock is free.
 */
#include "intro/stop_channel.h"

namespace cinderhold::intro {

StopSender::~StopSender() {
  // A moved-from sender holds no queue and must not report the sender as gone.
  if (!queue_) return;
  {
    std::lock_guard guard(queue_->lock);
    queue_->sender_gone = true;
  }
  queue_->changed.notify_all();
}

void StopSender::send() {
  {
    std::lock_guard guard(queue_->lock);
    ++queue_->messages;
  }
  queue_->changed.notify_all();
}

void StopReceiver::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(queue_->lock);
  // The predicate is tested before sleeping, so an earlier message ends the wait at once.
  queue_->changed.wait_until(guard, deadline,
                             [this] { return queue_->messages > 0 || queue_->sender_gone; });
  if (queue_->messages > 0) --queue_->messages;
}

std::pair<StopSender, StopReceiver> make_stop_channel() {
  auto queue = std::make_shared<detail::StopQueue>();
  return {StopSender(queue), StopReceiver(queue)};
}

}  // namespace cinderhold::intro
