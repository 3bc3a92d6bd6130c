// A launcher window's top-level side: building it, applying requests to it, closing it.
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/diagnostics.h"
#include "shell/webview2/internal_origin.h"
#include "shell/webview2/launcher_window.h"
#include "shell/webview2/shell.h"

namespace cinderhold::shell::webview2 {

base::Status WebView2Shell::create_window(WindowSettings settings) {
  if (ui_->on_loop_thread()) {
    // A window that the start-up hook asks for is there, frame and view, when this returns, or
    // the start fails here, before the hook goes on to start anything else. The hook runs as a
    // task of the loop, never inside one of the engine's handlers, so the loop may run meanwhile.
    // Later windows (often asked for from inside a handler) return with their frame; the view
    // follows, and a failure is reported.
    const bool during_setup = !setup_done_;
    const std::string label = settings.label;
    auto returned = std::make_shared<bool>(false);
    auto at_once = std::make_shared<std::optional<base::Status>>();
    build_window(std::move(settings), [label, returned, at_once](base::Status built) {
      if (!*returned) {
        *at_once = std::move(built);
        return;
      }
      if (!built)
        base::report(base::format_message("{} window failed: {}", {label, built.message()}));
    });
    if (during_setup && !ui_->pump_until([&at_once] { return at_once->has_value(); })) {
      *returned = true;
      return base::Status::error("the event loop has ended");
    }
    *returned = true;
    return at_once->has_value() ? **at_once : base::Status::ok();
  }
  auto outcome = std::make_shared<std::promise<base::Status>>();
  std::future<base::Status> answer = outcome->get_future();
  ui_->post([this, outcome, settings = std::move(settings)]() mutable {
    build_window(std::move(settings), [outcome](base::Status built) { outcome->set_value(built); });
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return base::Status::error("the event loop has ended");
  }
}

void WebView2Shell::build_window(WindowSettings settings, Built built) {
  if (find(settings.label) != nullptr) {
    built(base::Status::error(
        base::format_message("a window labelled \"{}\" is already open", {settings.label})));
    return;
  }
  auto window = std::make_unique<LauncherWindow>();
  window->id = next_id_++;
  window->label = settings.label;
  window->on_navigation = std::move(settings.on_navigation);
  window->may_navigate_frame = std::move(settings.may_navigate_frame);
  window->on_new_window = std::move(settings.on_new_window);
  window->on_page_load = std::move(settings.on_page_load);
  window->on_load_failed = std::move(settings.on_load_failed);
  window->on_process_ended = std::move(settings.on_process_ended);
  window->on_closed = std::move(settings.on_closed);
  window->background = settings.background;
  window->focused = settings.focused && settings.visible;
  window->engine_arguments = std::string(settings.engine_arguments);
  window->start_address = start_address(settings.start_address, settings.local_start);

  const std::uint64_t id = window->id;
  std::weak_ptr<WebView2Shell> weak = weak_from_this();
  TopWindowOptions frame = top_window_options(settings);
  // A window made hidden (the game, behind the splash) opens, maximised already, on the monitor
  // that shows the launcher now, so that it is revealed where the player looks.
  if (!settings.visible) {
    for (const auto& [label, open] : windows_) {
      if (open->frame && open->frame->is_visible()) {
        frame.monitor = MonitorFromWindow(open->frame->handle(), MONITOR_DEFAULTTONEAREST);
        break;
      }
    }
  }
  frame.on_resize = [weak, id](const RECT& client) {
    auto shell = weak.lock();
    LauncherWindow* window = shell ? shell->find(id) : nullptr;
    if (window != nullptr && window->controller) window->controller->put_Bounds(client);
  };
  frame.on_focus = [weak, id] {
    auto shell = weak.lock();
    LauncherWindow* window = shell ? shell->find(id) : nullptr;
    if (window != nullptr && window->controller) {
      window->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  };
  frame.on_moved = [weak, id] {
    auto shell = weak.lock();
    LauncherWindow* window = shell ? shell->find(id) : nullptr;
    if (window != nullptr && window->controller) {
      window->controller->NotifyParentWindowPositionChanged();
    }
  };
  frame.on_closed = [weak, id] {
    if (auto shell = weak.lock()) shell->forget(id);
  };
  base::Status failure = base::Status::ok();
  window->frame = TopWindow::create(std::move(frame), failure);
  if (!window->frame) {
    built(failure ? base::Status::error("the window could not be made") : failure);
    return;
  }

  windows_.emplace(window->label, std::move(window));
  {
    std::lock_guard lock(labels_mutex_);
    open_labels_.insert(settings.label);
  }
  make_view(id, std::move(built));
}

base::Status WebView2Shell::request(std::string_view label, WindowRequest request) {
  if (!has_window(label)) {
    return base::Status::error(base::format_message("no window labelled \"{}\" is open", {label}));
  }
  ui_->run([this, label = std::string(label), request] {
    if (LauncherWindow* window = find(label)) window->frame->apply(request);
  });
  return base::Status::ok();
}

void WebView2Shell::close(std::string_view label) {
  ui_->post([this, label = std::string(label)] {
    if (LauncherWindow* window = find(label)) window->frame->close();
  });
}

}  // namespace cinderhold::shell::webview2
