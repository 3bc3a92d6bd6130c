#include "shell/webview2/shell.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "base/diagnostics.h"
#include "os/children.h"
#include "shell/webview2/engine_text.h"
#include "shell/webview2/launcher_window.h"

namespace cinderhold::shell::webview2 {

WebView2Shell::WebView2Shell(ShellOptions options, std::unique_ptr<os::InstanceLock> lock,
                             std::string invoke_key, std::string executable,
                             std::unique_ptr<UiThread> ui, EngineSetup engine)
    : options_(std::move(options)),
      lock_(std::move(lock)),
      invoke_key_(std::move(invoke_key)),
      executable_(std::move(executable)),
      ui_(std::move(ui)),
      engine_(std::move(engine)) {}

WebView2Shell::~WebView2Shell() {
  for (auto& [label, window] : windows_) {
    if (window->controller) window->controller->Close();
  }
}

void WebView2Shell::start(std::shared_ptr<const base::StateRegistry> states) {
  app_.emplace(shared_from_this(), std::move(states));
  if (!lock_) return;
  std::weak_ptr<WebView2Shell> weak = shared_from_this();
  std::string error = lock_->listen([weak](os::HandOver hand_over) {
    auto shell = weak.lock();
    if (!shell) return;
    shell->ui_->post([shell, hand_over = std::move(hand_over)]() mutable {
      if (shell->options_.on_second_instance) {
        shell->options_.on_second_instance(*shell->app_, std::move(hand_over.arguments),
                                           std::move(hand_over.working_directory));
      }
    });
  });
  if (!error.empty())
    base::report(base::format_message("single-instance hand-over unavailable: {}", {error}));
}

void WebView2Shell::run_loop() {
  ui_->post([this] {
    if (options_.on_setup) {
      base::Status status = options_.on_setup(*app_);
      if (!status) base::fatal(base::format_message("Failed to setup app: {}", {status.message()}));
    }
    setup_done_ = true;
    quit_if_no_window();
  });
  ui_->run_loop();
}

void WebView2Shell::quit_if_no_window() {
  if (setup_done_ && windows_.empty()) ui_->stop();
}

LauncherWindow* WebView2Shell::find(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

LauncherWindow* WebView2Shell::find(std::uint64_t id) {
  for (auto& [label, window] : windows_) {
    if (window->id == id) return window.get();
  }
  return nullptr;
}

bool WebView2Shell::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return open_labels_.find(label) != open_labels_.end();
}

std::optional<bool> WebView2Shell::is_visible(std::string_view label) {
  if (!ui_->on_loop_thread() && !has_window(label)) return std::nullopt;
  auto answer = ui_->call([this, label = std::string(label)]() -> std::optional<bool> {
    LauncherWindow* window = find(label);
    if (window == nullptr) return std::nullopt;
    // A minimised window is still visible: only a hidden one is not.
    return window->frame->is_visible();
  });
  return answer ? *answer : std::nullopt;
}

void WebView2Shell::execute(LauncherWindow& window, const std::string& script) {
  if (!window.view || !window.document_ready) {
    window.pending_scripts.push_back(script);
    return;
  }
  window.view->ExecuteScript(
      wide(script).c_str(),
      make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) -> HRESULT {
        return S_OK;
      }).get());
}

base::Status WebView2Shell::run_script(std::string_view label, std::string script) {
  if (!has_window(label)) {
    return base::Status::error(base::format_message("no window labelled \"{}\" is open", {label}));
  }
  ui_->run([this, label = std::string(label), script = std::move(script)] {
    if (LauncherWindow* window = find(label)) execute(*window, script);
  });
  return base::Status::ok();
}

base::Status WebView2Shell::open_link(std::string_view address) {
  if (!ui_->on_loop_thread())
    return os::open_with_default_handler(address, options_.start_environment);
  // On the loop thread the caller is usually one of the engine's event handlers (a navigation
  // handed to the browser), and the system's handler may run a message loop of its own while it
  // starts: the engine's handlers must not be entered again from inside one of them. The address
  // is opened once the current handler has returned, and a failure is reported then.
  ui_->post([environment = options_.start_environment, address = std::string(address)] {
    base::Status opened = os::open_with_default_handler(address, environment);
    if (!opened)
      base::report(base::format_message("could not open {}: {}", {address, opened.message()}));
  });
  return base::Status::ok();
}

void WebView2Shell::end_views() {
  // The browser process ends once no view and no environment holds it; it is waited for, a few
  // seconds at most, without running the loop. Never from inside one of the engine's handlers.
  HANDLE browser = nullptr;
  for (auto& [label, window] : windows_) {
    UINT32 process = 0;
    if (browser == nullptr && window->view &&
        SUCCEEDED(window->view->get_BrowserProcessId(&process)) && process != 0) {
      browser = OpenProcess(SYNCHRONIZE, FALSE, process);
    }
    close_view(*window);
  }
  environment_.reset();
  if (browser != nullptr) {
    if (WaitForSingleObject(browser, 5000) != WAIT_OBJECT_0) {
      base::report(
          "the web engine's browser process had not ended after 5 s; restarting all the same");
    }
    CloseHandle(browser);
  }
}

void WebView2Shell::restart() {
  ui_->post([shell = shared_from_this()] { shell->restart_now(); });
}

void WebView2Shell::restart_now() {
  end_views();
  if (lock_) lock_->release();
  base::Status started =
      os::start_detached(executable_, options_.arguments, options_.start_environment);
  if (!started) base::report(base::format_message("restart failed: {}", {started.message()}));
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace cinderhold::shell::webview2
