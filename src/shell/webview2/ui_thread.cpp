#include "shell/webview2/ui_thread.h"

#include "shell/windows_error.h"

namespace cinderhold::shell::webview2 {
namespace {

constexpr wchar_t kClassName[] = L"CinderholdUiThread";
constexpr UINT kRunTasks = WM_APP + 1;

}  // namespace

std::unique_ptr<UiThread> UiThread::create(Status& failure) {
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
    failure = Status::error("the event loop's window class could not be registered: " +
                            windows_error_text(GetLastError()));
    return nullptr;
  }
  thread->window_ =
      CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (thread->window_ == nullptr) {
    failure = Status::error("the event loop's window could not be created: " +
                            windows_error_text(GetLastError()));
    return nullptr;
  }
  SetWindowLongPtrW(thread->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(thread.get()));
  failure = Status::ok();
  return thread;
}

UiThread::~UiThread() {
  close_queue();
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void UiThread::run(Task task) {
  if (on_loop_thread()) {
    task();
    return;
  }
  post(std::move(task));
}

void UiThread::post(Task task) {
  std::unique_lock lock(mutex_);
  // Dropped outside the lock: a dropped task may release a waiting caller.
  if (closed_) {
    lock.unlock();
    return;
  }
  tasks_.push_back(std::move(task));
  if (wake_pending_) return;
  wake_pending_ = PostMessageW(window_, kRunTasks, 0, 0) != FALSE;
}

void UiThread::run_batch() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    batch.swap(tasks_);
    wake_pending_ = false;
  }
  // Tasks given while this batch runs form the next one, with a wake-up of their own.
  for (Task& task : batch) task();
}

void UiThread::close_queue() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
}

void UiThread::run_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  close_queue();
}

void UiThread::stop() {
  PostQuitMessage(0);
}

LRESULT CALLBACK UiThread::window_procedure(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  if (message == kRunTasks) {
    auto* thread = reinterpret_cast<UiThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (thread != nullptr) thread->run_batch();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace cinderhold::shell::webview2
