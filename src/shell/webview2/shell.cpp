#include "shell/webview2/shell.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

namespace {

// A process handle, closed when it goes.
struct ProcessHandle {
  explicit ProcessHandle(HANDLE handle) : handle(handle) {}
  ProcessHandle(ProcessHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  ProcessHandle& operator=(ProcessHandle&&) = delete;
  ~ProcessHandle() {
    if (handle != nullptr) CloseHandle(handle);
  }
  HANDLE handle;
};

// How long the restart waits for the engine's browser processes to end.
constexpr std::chrono::seconds kBrowserEndLimit{5};

}  // namespace

void WebView2Shell::end_views() {
  // The data folder is free for the next copy once the browser process of every environment the
  // views were made in has ended, which the engine tells with BrowserProcessExited; a runtime
  // without that event (no ICoreWebView2Environment5) leaves the browser process itself to wait
  // for. Registered before the views are closed, so that no end goes unheard; never from inside
  // one of the engine's handlers, since the loop runs while it waits.
  struct Watched {
    ComPtr<ICoreWebView2Environment5> environment;
    EventRegistrationToken token{};
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
  };
  std::vector<Watched> watched;
  std::vector<ProcessHandle> processes;
  std::vector<ICoreWebView2Environment*> seen;
  auto watch = [&](const ComPtr<ICoreWebView2Environment>& environment, ICoreWebView2* view) {
    if (!environment || std::find(seen.begin(), seen.end(), environment.get()) != seen.end()) {
      return;
    }
    seen.push_back(environment.get());
    if (auto told = environment.query<ICoreWebView2Environment5>()) {
      Watched watching{told};
      auto heard = make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
          [ended = watching.ended](ICoreWebView2Environment*,
                                   ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
            *ended = true;
            return S_OK;
          });
      if (SUCCEEDED(told->add_BrowserProcessExited(heard.get(), &watching.token))) {
        watched.push_back(std::move(watching));
        return;
      }
    }
    UINT32 process = 0;
    if (view != nullptr && SUCCEEDED(view->get_BrowserProcessId(&process)) && process != 0) {
      if (HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process)) processes.emplace_back(handle);
    }
  };
  ending_ = true;
  for (auto& [label, window] : windows()) watch(window->environment, window->view.get());
  for (auto& [label, window] : windows()) close_view(*window);
  environment_.reset();

  std::vector<HANDLE> handles;
  for (const ProcessHandle& process : processes) handles.push_back(process.handle);
  const bool ended = ui_->pump_until(
      [&watched] {
        return std::all_of(watched.begin(), watched.end(),
                           [](const Watched& watching) { return *watching.ended; });
      },
      kBrowserEndLimit, handles);
  if (!ended) {
    base::report(base::format_message(
        "the web engine's browser process had not ended after {} s; restarting all the same",
        {std::to_string(kBrowserEndLimit.count())}));
  }
  for (Watched& watching : watched)
    watching.environment->remove_BrowserProcessExited(watching.token);
}

void WebView2Shell::restart() {
  ui_->post([shell = shared_from_this()] { shell->restart_now(); });
}

}  // namespace cinderhold::shell::webview2
