/*
 * Runs tasks and timers on one thread through a message-only window. A queued task is announced by
 * a message posted to that window, and both that message and the timer's lead through the window
 * procedure back to the object whose pointer the window carries. They are therefore served by
 * whichever loop is dispatching: the main one or a nested wait. Window creation, the loops,
 * stopping and destruction belong to the same thread, since Win32 ties windows and message queues
 * to it.
 */
#include "shell/webview2/ui_thread.h"

#include <algorithm>
#include <cstdint>

#include "os/windows_error.h"

namespace cinderhold::shell::webview2 {
namespace {

constexpr wchar_t kClassName[] = L"CinderholdUiThread";
constexpr UINT kRunTasks = WM_APP + 1;

}  // namespace

// The callback reads window_ when it is called, not here, where the window does not exist yet.
UiThread::UiThread() : tasks_([this] { return PostMessageW(window_, kRunTasks, 0, 0) != FALSE; }) {}

base::Result<std::unique_ptr<UiThread>> UiThread::create() {
  using Made = base::Result<std::unique_ptr<UiThread>>;
  std::unique_ptr<UiThread> thread(new UiThread());
  thread->thread_id_ = GetCurrentThreadId();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &UiThread::window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kClassName;
  // A second dispatcher in the same process finds the class registered already.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Made::error("the event loop's window class could not be registered: " +
                       os::windows_error_text(GetLastError()));
  }
  thread->window_ =
      CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (thread->window_ == nullptr) {
    return Made::error("the event loop's window could not be created: " +
                       os::windows_error_text(GetLastError()));
  }
  // The pointer is to the heap object, so it stays valid when the unique_ptr is handed to the
  // caller.
  SetWindowLongPtrW(thread->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(thread.get()));
  return thread;
}

UiThread::~UiThread() {
  // The queue is closed before the window goes, and the pointer is cleared before DestroyWindow,
  // whose messages would otherwise reach a half-destroyed object.
  tasks_.close();
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void UiThread::run(Task task) {
  // On the loop thread the task runs at once, ahead of those already queued, and has finished on
  // return.
  if (on_loop_thread()) {
    task();
    return;
  }
  post(std::move(task));
}

void UiThread::post(Task task) {
  tasks_.post(std::move(task));
}

void UiThread::post_after(std::chrono::milliseconds delay, Task task) {
  const UINT_PTR id = next_timer_++;
  // A zero or negative delay is raised to USER_TIMER_MINIMUM (10 ms).
  const auto milliseconds =
      static_cast<UINT>(std::max<std::int64_t>(delay.count(), USER_TIMER_MINIMUM));
  if (SetTimer(window_, id, milliseconds, nullptr) == 0) {
    // No timer to be had: the task runs after the current message instead of never.
    post(std::move(task));
    return;
  }
  timers_.emplace(id, std::move(task));
}

void UiThread::run_timer(UINT_PTR id) {
  // Win32 timers repeat until killed; these are to fire once.
  KillTimer(window_, id);
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  // Taken out of the map before it runs, because the task may itself call post_after() and change
  // the map.
  Task task = std::move(found->second);
  timers_.erase(found);
  if (tasks_.closed()) return;
  task();
}

void UiThread::run_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  tasks_.close();
}

void UiThread::stop() {
  PostQuitMessage(0);
}

bool UiThread::pump_until(const std::function<bool()>& done) {
  MSG message;
  while (!done()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      // The quit message belongs to run_loop(): it is posted again for it.
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

bool UiThread::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                          const std::vector<HANDLE>& handles) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<HANDLE> waiting = handles;
  for (;;) {
    // A handle leaves the list when its wait succeeds or fails, so an unusable one cannot hold
    // things up until the limit.
    std::erase_if(waiting,
                  [](HANDLE handle) { return WaitForSingleObject(handle, 0) != WAIT_TIMEOUT; });
    if (waiting.empty() && done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Rounded up: 0.4 ms left waits 1 ms instead of spinning with a zero timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // The system call takes at most 63 handles besides the message queue; with 70, the other 7 are
    // still polled on each pass above.
    const auto count =
        static_cast<DWORD>(std::min<std::size_t>(waiting.size(), MAXIMUM_WAIT_OBJECTS - 1));
    // MWMO_INPUTAVAILABLE also wakes for messages already seen but still queued, which would
    // otherwise be slept on.
    MsgWaitForMultipleObjectsEx(count, waiting.data(), static_cast<DWORD>(left.count()),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // The quit message belongs to run_loop(): it is posted again for it.
        PostQuitMessage(static_cast<int>(message.wParam));
        return false;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

LRESULT CALLBACK UiThread::window_procedure(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  if (message == kRunTasks || message == WM_TIMER) {
    auto* thread = reinterpret_cast<UiThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (thread == nullptr) return 0;
    if (message == kRunTasks) {
      thread->tasks_.run_pending();
    } else {
      thread->run_timer(static_cast<UINT_PTR>(wparam));
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace cinderhold::shell::webview2
