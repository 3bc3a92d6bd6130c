// The WebKitGTK shell: GTK 4 windows holding one WebKit web view each, all owned by the GTK main
// loop's thread; other threads reach them through the task queue. What every engine does alike
// is ShellCore's; this class keeps what talks to GTK and WebKit.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/task_queue.h"
#include "os/single_instance.h"
#include "shell/core.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/launcher_window.h"
#include "shell/rendering.h"
#include "shell/run.h"

namespace cinderhold::shell::gtk {

class GtkShell final : public ShellCore<LauncherWindow>,
                       public std::enable_shared_from_this<GtkShell> {
 public:
  // Call on the thread that will run the main loop, after gtk_init.
  GtkShell(ShellOptions options, std::unique_ptr<os::InstanceLock> lock, std::string invoke_key,
           std::string executable, RenderingMode rendering);
  ~GtkShell() override;

  // Completes construction: the application handle and the web context.
  void start(std::shared_ptr<const base::StateRegistry> states);
  // Runs the start-up hook, then the main loop until the last window has closed.
  void run_loop();

  base::Status open_link(std::string_view address) override;
  [[noreturn]] void restart() override;

  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

 private:
  // The signal handlers that reach into the shell.
  friend struct ViewCallbacks;
  friend struct NavigationCallbacks;
  friend struct BridgeCallbacks;
  friend struct ContentCallbacks;

  // The loop (shell.cpp).
  base::TaskQueue& tasks() override { return *queue_; }
  void quit_loop() override;
  // The web context, with the launcher's scheme registered on it (engine.cpp).
  void prepare_engine();
  // The top-level window (window.cpp).
  void build_window(WindowSettings settings, Built built) override;
  base::Status create_on_loop(WindowSettings settings) override;
  base::Status build_now(WindowSettings settings);
  void apply(LauncherWindow& window, WindowRequest request) override;
  std::optional<bool> visible(LauncherWindow& window) override;
  void close_window(LauncherWindow& window) override;
  void after_closed(std::unique_ptr<LauncherWindow> window) override;
  void lay_out_hidden(LauncherWindow& window, const WindowSettings& settings);
  void close_deferred();
  void add_background_style(const Rgba& color, std::string& css_class);
  // The web view (view.cpp): made with its content manager before the window that holds it, its
  // handlers connected and its first page loaded once it is in that window.
  base::Status make_view(LauncherWindow& window, const WindowSettings& settings);
  void start_view(LauncherWindow& window, const WindowSettings& settings);
  void execute(LauncherWindow& window, const std::string& script) override;
  void detach_view(LauncherWindow& window) override;
  // The embedded pages (content.cpp).
  void answer_content(WebKitURISchemeRequest* request);
  // The script bridge (bridge.cpp).
  void handle_bridge_message(LauncherWindow& window, JSCValue* message,
                             WebKitScriptMessageReply* reply);

  const RenderingMode rendering_;
  const std::thread::id loop_thread_;
  std::shared_ptr<base::TaskQueue> queue_;
  GObjectPtr<WebKitWebContext> context_;
  // The network session's download-started handler, which holds this shell.
  gulong download_handler_ = 0;
  GMainLoop* loop_ = nullptr;

  // Loop thread only.
  std::set<std::string> background_classes_;
  // Closed while another window was on its way to the screen; closed once it is there.
  std::vector<std::string> deferred_closes_;
};

}  // namespace cinderhold::shell::gtk
