// A launcher window's top-level side: building it, applying requests to it, closing it.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/diagnostics.h"
#include "shell/webview2/internal_origin.h"
#include "shell/webview2/launcher_window.h"
#include "shell/webview2/shell.h"

namespace cinderhold::shell::webview2 {

base::Status WebView2Shell::create_on_loop(WindowSettings settings) {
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

void WebView2Shell::build_window(WindowSettings settings, Built built) {
  base::Result<std::unique_ptr<LauncherWindow>> record = new_window(settings);
  if (!record) {
    built(record.status());
    return;
  }
  std::unique_ptr<LauncherWindow> window = std::move(record).value();
  window->id = next_id_++;
  window->background = settings.background;
  window->focused = settings.focused && settings.visible;
  window->engine_arguments = std::string(settings.engine_arguments);
  window->start_address = start_address(settings.start_address, settings.local_start);
  window->first_address = window->start_address;

  const std::uint64_t id = window->id;
  std::weak_ptr<WebView2Shell> weak = weak_from_this();
  TopWindowOptions frame = top_window_options(settings);
  // A window made hidden (the game, behind the splash) opens, maximised already, on the monitor
  // that shows the launcher now, so that it is revealed where the player looks.
  if (!settings.visible) {
    for (const auto& [label, open] : windows()) {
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
    auto shell = weak.lock();
    if (LauncherWindow* window = shell ? shell->find(id) : nullptr) shell->forget(window->label);
  };
  base::Result<std::unique_ptr<TopWindow>> made = TopWindow::create(std::move(frame));
  if (!made) {
    built(made.status());
    return;
  }
  window->frame = std::move(made).value();
  insert(std::move(window));
  make_view(id, std::move(built));
}

void WebView2Shell::apply(LauncherWindow& window, WindowRequest request) {
  window.frame->apply(request);
}

std::optional<bool> WebView2Shell::visible(LauncherWindow& window) {
  // A minimised window is still visible: only a hidden one is not.
  return window.frame->is_visible();
}

void WebView2Shell::close_window(LauncherWindow& window) {
  window.frame->close();
}

void WebView2Shell::after_closed(std::unique_ptr<LauncherWindow> window) {
  // The frame is being destroyed by its own window procedure: it goes once that returns.
  tasks().post([frame = std::shared_ptr<TopWindow>(std::move(window->frame))] {});
}

}  // namespace cinderhold::shell::webview2
