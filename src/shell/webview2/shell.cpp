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
    : ShellCore(std::move(options), std::move(lock), std::move(invoke_key), std::move(executable)),
      ui_(std::move(ui)),
      engine_(std::move(engine)) {}

WebView2Shell::~WebView2Shell() {
  for (auto& [label, window] : windows()) {
    if (window->controller) window->controller->Close();
  }
}

void WebView2Shell::start(std::shared_ptr<const base::StateRegistry> states) {
  ShellCore::start(shared_from_this(), std::move(states));
}

void WebView2Shell::run_loop() {
  queue_setup();
  ui_->run_loop();
}

void WebView2Shell::quit_loop() {
  ui_->stop();
}

LauncherWindow* WebView2Shell::find(std::uint64_t id) {
  return find_if([id](const LauncherWindow& window) { return window.id == id; });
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
  for (auto& [label, window] : windows()) {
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

}  // namespace cinderhold::shell::webview2
