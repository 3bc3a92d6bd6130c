// A first-in, first-out queue of tasks for one event loop. Any thread may post; the loop thread
// runs the tasks in the order they were posted. Posting into an empty batch asks the loop, once,
// to run the queue; tasks posted while that request is pending join the same batch.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace cinderhold::base {

class TaskQueue {
 public:
  using Task = std::function<void()>;
  // Asks the event loop to call run_pending() soon. Called without the queue's lock held.
  using Waker = std::function<void()>;

  explicit TaskQueue(Waker wake) : wake_(std::move(wake)) {}
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void post(Task task);
  // Runs every task of the current batch in order; loop thread only. Tasks posted meanwhile form
  // the next batch, with a wake-up of their own.
  void run_pending();

 private:
  Waker wake_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool wake_pending_ = false;
};

}  // namespace cinderhold::base
