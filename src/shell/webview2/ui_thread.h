// The event-loop thread of the Windows backend: runs the thread's message loop and takes tasks from
// any thread. A task given on the loop thread runs at once; from other threads tasks go through the
// loop's task queue, woken by a message to a message-only window, and run on the loop thread in the
// order they were given.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/task_queue.h"

namespace cinderhold::shell::webview2 {

class UiThread {
 public:
  using Task = std::function<void()>;

  // Makes the dispatcher for the calling thread, which must then run run_loop().
  static base::Result<std::unique_ptr<UiThread>> create();
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  bool on_loop_thread() const { return GetCurrentThreadId() == thread_id_; }
  base::TaskQueue& tasks() { return tasks_; }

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
  std::optional<Result> call(Function task) {
    return base::call_on_loop(tasks_, on_loop_thread(), std::move(task));
  }

  // Processes messages and tasks until stop() is called; then no task runs any more, and every
  // task still queued or given later is dropped (its waiting caller is released with no answer).
  void run_loop();
  // Ends run_loop() after the current message; loop thread only.
  void stop();
  // Loop thread only: processes messages and tasks, from inside the current one, until `done`
  // answers true; false when the loop was stopped meanwhile (run_loop() then ends too). Never
  // from inside one of the engine's handlers, which must not be entered again.
  bool pump_until(const std::function<bool()>& done);
  // The same, until `done` answers true and every handle of `handles` (processes, events) is
  // signalled, for `limit` at most; false when the limit passed or the loop was stopped first.
  // Messages are processed while the handles are waited for.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                  const std::vector<HANDLE>& handles = {});

 private:
  UiThread();
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_timer(UINT_PTR id);

  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
  base::TaskQueue tasks_;
  // Loop thread only.
  std::map<UINT_PTR, Task> timers_;
  UINT_PTR next_timer_ = 1;
};

}  // namespace cinderhold::shell::webview2
