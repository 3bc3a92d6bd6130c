// What every backend's shell does alike, written once: the window table and the labels that other
// threads see, the hooks a window is built with, the hand-over listener, the start-up hook, the
// checks and the queueing of requests, the judgement of a failed load, what follows the end of a
// page's process, and the restart. A backend derives ShellCore for its own window record and
// implements only what talks to its engine (the pure virtual members below).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/diagnostics.h"
#include "base/result.h"
#include "base/status.h"
#include "base/task_queue.h"
#include "os/single_instance.h"
#include "shell/app.h"
#include "shell/load_end.h"
#include "shell/process_ends.h"
#include "shell/run.h"
#include "shell/shell.h"
#include "shell/window_settings.h"

namespace cinderhold::shell {

// The hooks a window was built with (WindowSettings says what each one does).
struct WindowHooks {
  NavigationHook on_navigation;
  FrameNavigationFilter may_navigate_frame;
  NewWindowHook on_new_window;
  PageLoadHook on_page_load;
  LoadFailedHook on_load_failed;
  ProcessEndedHook on_process_ended;
  DownloadHook on_download;
  ClosedHook on_closed;
};

// What every backend records of a window; a backend's record derives from it.
struct WindowRecord : WindowHooks {
  std::string label;
  // The address the view was built on.
  std::string start_address;
  // A document of the view's own shows: one has loaded since the view or its process started,
  // and no failure has left the view blank since.
  bool page_shown = false;
  // The ends of the view's process that the shell recovered from itself (a window without a
  // process hook).
  ProcessEnds process_ends;
};

// What follows the end of the process behind a window's page.
enum class AfterProcessEnd {
  Nothing,    // the view stays as the engine left it: the hook said so, or the shell gave up
  Reload,     // the view had a page: it is loaded again
  LoadStart,  // the view had no page yet: it starts again on the address it was built on
};

// The text of a request to a window that is not open.
base::Status no_window_error(std::string_view label);
// The invoke key: 16 bytes of the system's random generator as 32 hexadecimal digits.
base::Result<std::string> draw_invoke_key();
// Starts the launcher's executable again with `arguments` and `environment` and ends this process
// with exit code 0, also when the new process could not be started (a line says so).
[[noreturn]] void start_again_and_exit(const std::string& executable,
                                       const std::vector<std::string>& arguments,
                                       const os::Environment& environment);

template <class Window>
class ShellCore : public Shell {
 public:
  using Built = std::function<void(base::Status)>;

  // Shell's window calls, the same on every engine.
  base::Status create_window(WindowSettings settings) override {
    if (on_loop_thread()) return create_on_loop(std::move(settings));
    auto outcome = std::make_shared<std::promise<base::Status>>();
    std::future<base::Status> answer = outcome->get_future();
    tasks().post([this, outcome, settings = std::move(settings)]() mutable {
      build_window(std::move(settings),
                   [outcome](base::Status built) { outcome->set_value(std::move(built)); });
    });
    // A loop that ends first drops the task, and with it the promise.
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return base::Status::error("the event loop has ended");
    }
  }

  bool has_window(std::string_view label) override {
    std::lock_guard lock(labels_mutex_);
    return open_labels_.find(label) != open_labels_.end();
  }

  base::Status request(std::string_view label, WindowRequest request) override {
    if (!has_window(label)) return no_window_error(label);
    run_on_loop([this, label = std::string(label), request] {
      if (Window* window = find(label)) apply(*window, request);
    });
    return base::Status::ok();
  }

  std::optional<bool> is_visible(std::string_view label) override {
    if (!on_loop_thread() && !has_window(label)) return std::nullopt;
    auto answer = base::call_on_loop(tasks(), on_loop_thread(),
                                     [this, label = std::string(label)]() -> std::optional<bool> {
                                       Window* window = find(label);
                                       if (window == nullptr) return std::nullopt;
                                       return visible(*window);
                                     });
    return answer ? *answer : std::nullopt;
  }

  void close(std::string_view label) override {
    tasks().post([this, label = std::string(label)] {
      if (Window* window = find(label)) close_window(*window);
    });
  }

  base::Status run_script(std::string_view label, std::string script) override {
    if (!has_window(label)) return no_window_error(label);
    run_on_loop([this, label = std::string(label), script = std::move(script)] {
      if (Window* window = find(label)) execute(*window, script);
    });
    return base::Status::ok();
  }

  const std::string& invoke_key() const override { return invoke_key_; }

  // Runs `task` on the loop thread: at once when already there, else queued.
  void run_on_loop(base::TaskQueue::Task task) {
    if (on_loop_thread()) {
      task();
      return;
    }
    tasks().post(std::move(task));
  }

 protected:
  ShellCore(ShellOptions options, std::unique_ptr<os::InstanceLock> lock, std::string invoke_key,
            std::string executable)
      : options_(std::move(options)),
        lock_(std::move(lock)),
        invoke_key_(std::move(invoke_key)),
        executable_(std::move(executable)) {}

  // What the engine does; each runs on the loop thread unless it says otherwise.
  virtual bool on_loop_thread() const = 0;  // any thread
  virtual base::TaskQueue& tasks() = 0;     // any thread
  // Ends the event loop after the current event.
  virtual void quit_loop() = 0;
  // Builds the window and, now or later, its view; `built` hears the outcome once. The label is
  // free (new_window checked it).
  virtual void build_window(WindowSettings settings, Built built) = 0;
  // create_window on the loop thread itself: the window exists, or failed, when this returns.
  virtual base::Status create_on_loop(WindowSettings settings) = 0;
  virtual void apply(Window& window, WindowRequest request) = 0;
  virtual std::optional<bool> visible(Window& window) = 0;
  virtual void close_window(Window& window) = 0;
  virtual void execute(Window& window, const std::string& script) = 0;
  // The window has left the table; its hook has not heard yet. The engine lets go of its view.
  virtual void detach_view(Window& window) = 0;
  // The window's hook has heard; what is left of it is the engine's to end.
  virtual void after_closed(std::unique_ptr<Window> window) = 0;
  // Before a restart: the engine lets go of whatever the next copy needs free.
  virtual void end_views() {}

  // The application handle and the hand-over listener; once, before the loop runs.
  void start(std::shared_ptr<ShellCore> self, std::shared_ptr<const base::StateRegistry> states) {
    app_.emplace(self, std::move(states));
    if (!lock_) return;
    std::weak_ptr<ShellCore> weak = self;
    base::Status listening = lock_->listen([weak](os::HandOver hand_over) {
      auto shell = weak.lock();
      if (!shell) return;
      shell->tasks().post([shell, hand_over = std::move(hand_over)]() mutable {
        if (shell->options_.on_second_instance) {
          shell->options_.on_second_instance(*shell->app_, std::move(hand_over.arguments),
                                             std::move(hand_over.working_directory));
        }
      });
    });
    if (!listening) {
      base::report(
          base::format_message("single-instance hand-over unavailable: {}", {listening.message()}));
    }
  }

  // Queues the start-up hook as the loop's first task; a failing hook ends the process.
  void queue_setup() {
    tasks().post([this] {
      if (options_.on_setup) {
        base::Status status = options_.on_setup(*app_);
        if (!status)
          base::fatal(base::format_message("Failed to setup app: {}", {status.message()}));
      }
      setup_done_ = true;
      quit_if_no_window();
    });
  }

  void quit_if_no_window() {
    if (setup_done_ && windows_.empty()) quit_loop();
  }

  // The window table; loop thread only.
  Window* find(std::string_view label) {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
  }
  template <class Predicate>
  Window* find_if(Predicate matches) {
    for (auto& [label, window] : windows_) {
      if (matches(*window)) return window.get();
    }
    return nullptr;
  }
  const std::map<std::string, std::unique_ptr<Window>, std::less<>>& windows() const {
    return windows_;
  }

  // A record for a new window, with the settings' hooks moved into it; an error when a window
  // with that label is open.
  base::Result<std::unique_ptr<Window>> new_window(WindowSettings& settings) {
    if (find(settings.label) != nullptr) {
      return base::Result<std::unique_ptr<Window>>::error(
          base::format_message("a window labelled \"{}\" is already open", {settings.label}));
    }
    auto window = std::make_unique<Window>();
    window->label = settings.label;
    window->on_navigation = std::move(settings.on_navigation);
    window->may_navigate_frame = std::move(settings.may_navigate_frame);
    window->on_new_window = std::move(settings.on_new_window);
    window->on_page_load = std::move(settings.on_page_load);
    window->on_load_failed = std::move(settings.on_load_failed);
    window->on_process_ended = std::move(settings.on_process_ended);
    window->on_download = std::move(settings.on_download);
    window->on_closed = std::move(settings.on_closed);
    return window;
  }

  // Enters the window into the table, where every thread sees its label.
  Window& insert(std::unique_ptr<Window> window) {
    Window& entered = *window;
    {
      std::lock_guard lock(labels_mutex_);
      open_labels_.insert(entered.label);
    }
    windows_.emplace(entered.label, std::move(window));
    return entered;
  }

  // The window has closed: out of the table, its view let go, its hook told, and the loop ended
  // with the last window.
  void forget(std::string_view label) {
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    std::unique_ptr<Window> closed = std::move(found->second);
    windows_.erase(found);
    {
      std::lock_guard lock(labels_mutex_);
      open_labels_.erase(closed->label);
    }
    detach_view(*closed);
    if (closed->on_closed) closed->on_closed(*app_);
    after_closed(std::move(closed));
    quit_if_no_window();
  }

  // A main-frame load of the window's view has ended without plain success: the judgement, and
  // the window's hook when it is a failure. The hook may close windows (queued, never at once).
  void hear_load_end(Window& window, const LoadEnd& end) {
    std::optional<LoadFailure> failure = judge_load_end(end);
    if (!failure) return;
    window.page_shown = failure->page_shown;
    if (window.on_load_failed) window.on_load_failed(*app_, *failure);
  }

  // The window's view would download `address`: a main-frame answer meant to be saved, or a
  // download that the page started. The launcher never downloads: the engine cancels it before
  // anything is written (and shows no download UI), the page stays as it is, the load's end is no
  // failure (LoadEnd::Cause::Download), and the address goes where the window's hook sends it.
  void hear_download(Window& window, const std::string& address) {
    if (window.on_download) window.on_download(address);
  }

  // The process behind the window's page has ended for `reason`: the view loads again, where it
  // was when it had a page, else on the address it was built on. The window's hook decides
  // whether it does; a window without one (the launcher's own pages) is loaded again as
  // ProcessEnds allows, and closed when its page keeps ending: a window left blank for good would
  // only stand in the player's way (and, under the intro, hold the launcher up for ever).
  AfterProcessEnd hear_process_end(Window& window, const std::string& reason) {
    const bool had_page = std::exchange(window.page_shown, false);
    const bool again = window.on_process_ended ? window.on_process_ended(*app_, reason)
                                               : recover_own_page(window, reason);
    if (!again) return AfterProcessEnd::Nothing;
    return had_page ? AfterProcessEnd::Reload : AfterProcessEnd::LoadStart;
  }

  // Lets the engine go, gives up the lock and starts the new copy; this process ends.
  [[noreturn]] void restart_now() {
    end_views();
    if (lock_) lock_->release();
    start_again_and_exit(executable_, options_.arguments, options_.start_environment);
  }

  ShellOptions options_;
  std::unique_ptr<os::InstanceLock> lock_;
  const std::string invoke_key_;
  const std::string executable_;
  std::optional<App> app_;
  bool setup_done_ = false;

 private:
  bool recover_own_page(Window& window, const std::string& reason) {
    if (window.process_ends.reload_after_end(std::chrono::steady_clock::now())) {
      base::report(base::format_message("{} window's web process {}: loading its page again",
                                        {window.label, reason}));
      return true;
    }
    base::report(
        base::format_message("{} window's web process {} again within a minute: closing the window",
                             {window.label, reason}));
    close(window.label);
    return false;
  }

  // Loop thread only.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // Mirror of the open labels for other threads. Leaf lock.
  std::mutex labels_mutex_;
  std::set<std::string, std::less<>> open_labels_;
};

}  // namespace cinderhold::shell
