// The WebView2 shell: Win32 top-level windows holding one WebView2 controller each, all owned by
// the event-loop thread (the thread that runs run()); other threads reach them through the UI
// thread's task queue. The engine's environment is made once, for the first window, with that
// window's engine arguments; every later view shares it. What every engine does alike is
// ShellCore's; this class keeps what talks to Win32 and WebView2.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/single_instance.h"
#include "shell/core.h"
#include "shell/run.h"
#include "shell/webview2/engine_interfaces.h"
#include "shell/webview2/launcher_window.h"
#include "shell/webview2/top_window.h"
#include "shell/webview2/ui_thread.h"

namespace cinderhold::shell::webview2 {

// What the shell needs to make the engine's environment.
struct EngineSetup {
  CreateEnvironmentWithOptionsFn create_environment = nullptr;
  // Empty: the engine's default data folder.
  std::wstring user_data_folder;
  // Called when the environment could not be made (after its retries), before the waiting windows
  // fail, with whether an environment was ever made in this process (for example to end the
  // launcher with the runtime's box when it never started); never from inside one of the engine's
  // handlers.
  std::function<void(HRESULT, bool ever_made)> on_environment_failed;
};

class WebView2Shell final : public ShellCore<LauncherWindow>,
                            public std::enable_shared_from_this<WebView2Shell> {
 public:
  // Call on the thread that made `ui` and will run its loop (COM initialised as single-threaded).
  WebView2Shell(ShellOptions options, std::unique_ptr<os::InstanceLock> lock,
                std::string invoke_key, std::string executable, std::unique_ptr<UiThread> ui,
                EngineSetup engine);
  ~WebView2Shell() override;

  // Completes construction: the application handle and the hand-over listener.
  void start(std::shared_ptr<const base::StateRegistry> states);
  // Runs the start-up hook, then the loop until the last window has closed.
  void run_loop();

  base::Status open_link(std::string_view address) override;
  // The views are ended once the current event has been handled (the page's call usually comes
  // from inside one of the engine's handlers), then the new copy starts and this one ends.
  void restart() override;

  bool on_loop_thread() const override { return ui_->on_loop_thread(); }
  UiThread& ui() { return *ui_; }

 private:
  // The engine's events on a view, handled by unit (view.cpp and those of launcher_window.h).
  friend struct ViewEvents;
  friend struct NavigationEvents;
  friend struct ContentEvents;
  friend struct BridgeEvents;
  friend class BridgeReply;

  // The loop, the window table by id, and the calls of no other unit (shell.cpp).
  base::TaskQueue& tasks() override { return ui_->tasks(); }
  void quit_loop() override;
  using ShellCore::find;
  LauncherWindow* find(std::uint64_t id);
  void execute(LauncherWindow& window, const std::string& script) override;
  // Closes every view and lets the engine's browser process go, so that a copy started next finds
  // the data folder free.
  void end_views() override;

  // The engine's environment (engine.cpp).
  // Makes the engine's environment once, with the first window's arguments; `then` hears the
  // outcome.
  void with_environment(std::string_view arguments, std::function<void(HRESULT)> then);
  void request_environment();
  // The answer to attempt `attempt` at making environment `generation`.
  void environment_ready(std::uint64_t generation, int attempt, HRESULT result,
                         ICoreWebView2Environment* environment);
  // The engine's browser process of environment `generation` has ended: the next view needs a
  // new environment.
  void environment_lost(std::uint64_t generation);

  // The window's top-level side (window.cpp).
  // Makes the window now and its web view when the engine has made it; `built` learns the outcome.
  void build_window(WindowSettings settings, Built built) override;
  base::Status create_on_loop(WindowSettings settings) override;
  void apply(LauncherWindow& window, WindowRequest request) override;
  std::optional<bool> visible(LauncherWindow& window) override;
  void close_window(LauncherWindow& window) override;
  void after_closed(std::unique_ptr<LauncherWindow> window) override;

  // The web view (view.cpp).
  // Makes the window's web view in the shell's environment, making that first if need be.
  void make_view(std::uint64_t id, Built built);
  void attach_view(std::uint64_t id, Built built);
  // The engine could not make the window's controller: tried again from a new environment, or the
  // window fails (after_controller_failure).
  void controller_failed(std::uint64_t id, HRESULT result, Built built);
  base::Status configure_view(LauncherWindow& window, ICoreWebView2Controller* controller);
  void add_document_scripts(std::uint64_t id, std::vector<std::string> scripts, Built built);
  void fail_view(std::uint64_t id, const std::string& reason, Built built);
  // Makes the window's web view again after the engine's browser process has ended, its first
  // navigation to `address`.
  void remake_view(std::uint64_t id, const std::string& address);
  // Closes the window's controller and lets go of its view; the frame stays.
  void close_view(LauncherWindow& window);
  void detach_view(LauncherWindow& window) override { close_view(window); }

  std::unique_ptr<UiThread> ui_;
  EngineSetup engine_;

  // Loop thread only.
  ComPtr<ICoreWebView2Environment> environment_;
  std::string environment_arguments_;
  bool environment_requested_ = false;
  // Attempts at the environment being asked for.
  int environment_attempts_ = 0;
  bool environment_ever_made_ = false;
  // Counts the environments asked for; a view remembers the one it was made in.
  std::uint64_t environment_generation_ = 0;
  std::vector<std::function<void(HRESULT)>> waiting_for_environment_;
  // The views have been let go for the restart (end_views): no view is made any more, also not
  // by a creation that completes while the restart waits with the loop running.
  bool ending_ = false;
  std::uint64_t next_id_ = 1;
};

}  // namespace cinderhold::shell::webview2
