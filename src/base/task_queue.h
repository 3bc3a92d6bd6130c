// A first-in, first-out queue of tasks for one event loop. Any thread may post; the loop thread
// runs the tasks in the order they were posted. Posting into an empty batch asks the loop, once,
// to run the queue; tasks posted while that request is pending join the same batch. When the loop
// ends it closes the queue: what is still queued, and what is posted later, is dropped unrun.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace cinderhold::base {

class TaskQueue {
 public:
  using Task = std::function<void()>;
  // Asks the event loop to call run_pending() soon. Called without the queue's lock held; false
  // when the request could not be made (the next post asks again).
  using Waker = std::function<bool()>;

  explicit TaskQueue(Waker wake) : wake_(std::move(wake)) {}
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void post(Task task);
  // Runs every task of the current batch in order; loop thread only. Tasks posted meanwhile form
  // the next batch, with a wake-up of their own. Nothing runs once the queue is closed.
  void run_pending();
  // Drops every queued task and every task posted from now on; a dropped task is destroyed on the
  // calling thread, outside the queue's lock, which releases whoever waits for it (call_on_loop).
  void close();
  bool closed() const;

 private:
  Waker wake_;
  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

// Runs `task` on the loop that runs `queue` and waits for its answer; `on_loop_thread` says
// whether the caller is that loop's thread, where the task runs at once. Absent when the queue
// closes before the task ran: nobody waits for a loop that has ended.
template <typename Function, typename Result = std::invoke_result_t<Function>>
std::optional<Result> call_on_loop(TaskQueue& queue, bool on_loop_thread, Function task) {
  if (on_loop_thread) return task();
  // The promise is kept by the task; when the task is dropped unrun, the answer is empty.
  struct Answer {
    std::promise<std::optional<Result>> promise;
    bool given = false;
    void give(std::optional<Result> value) {
      given = true;
      promise.set_value(std::move(value));
    }
    ~Answer() {
      if (!given) promise.set_value(std::nullopt);
    }
  };
  auto answer = std::make_shared<Answer>();
  std::future<std::optional<Result>> outcome = answer->promise.get_future();
  queue.post([answer, task = std::move(task)]() mutable { answer->give(task()); });
  answer.reset();
  return outcome.get();
}

}  // namespace cinderhold::base
