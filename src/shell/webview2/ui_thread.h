// The event-loop thread of the Windows backend: runs the thread's message loop and takes tasks from
// any thread. A task given on the loop thread runs at once; from other threads tasks are posted to
// a message-only window and run on the loop thread in the order they were given.
#pragma once

#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/status.h"

namespace cinderhold::shell::webview2 {

class UiThread {
 public:
  using Task = std::function<void()>;

  // Makes the dispatcher for the calling thread, which must then run run_loop().
  static std::unique_ptr<UiThread> create(base::Status& failure);
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  bool on_loop_thread() const { return GetCurrentThreadId() == thread_id_; }

  // On the loop thread: runs `task` now. Elsewhere: queues it behind every task given before.
  void run(Task task);
  // Always queues `task`, also on the loop thread; it runs after the current message.
  void post(Task task);
  // Loop thread only: runs `task` on the loop thread once `delay` has passed (a timer's message;
  // never earlier, later on a busy loop). Dropped with the loop.
  void post_after(std::chrono::milliseconds delay, Task task);

  // Runs `task` on the loop thread and waits for its answer (at once on the loop thread). Absent
  // when the loop has ended, or ends, before the task ran: the caller never waits for a loop that
  // is gone.
  template <typename Function, typename Result = std::invoke_result_t<Function>>
  std::optional<Result> call(Function task);

  // Processes messages and tasks until stop() is called; then no task runs any more, and every
  // task still queued or given later is dropped (its waiting caller is released with no answer).
  void run_loop();
  // Ends run_loop() after the current message; loop thread only.
  void stop();
  // Loop thread only: processes messages and tasks, from inside the current one, until `done`
  // answers true; false when the loop was stopped meanwhile (run_loop() then ends too). Never
  // from inside one of the engine's handlers, which must not be entered again.
  bool pump_until(const std::function<bool()>& done);

 private:
  UiThread() = default;
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_batch();
  void run_timer(UINT_PTR id);
  void close_queue();

  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool wake_pending_ = false;
  bool closed_ = false;
  // Loop thread only.
  std::map<UINT_PTR, Task> timers_;
  UINT_PTR next_timer_ = 1;
};

template <typename Function, typename Result>
std::optional<Result> UiThread::call(Function task) {
  if (on_loop_thread()) return task();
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
  post([answer, task = std::move(task)]() mutable { answer->give(task()); });
  answer.reset();
  return outcome.get();
}

}  // namespace cinderhold::shell::webview2
