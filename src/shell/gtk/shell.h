// The WebKitGTK shell: GTK 4 windows holding one WebKit web view each, all owned by the GTK main
// loop's thread; other threads reach them through the task queue.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/task_queue.h"
#include "os/single_instance.h"
#include "shell/app.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/rendering.h"
#include "shell/run.h"
#include "shell/shell.h"

namespace cinderhold::shell::gtk {

struct LauncherWindow;

class GtkShell final : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  // Call on the thread that will run the main loop, after gtk_init.
  GtkShell(ShellOptions options, std::unique_ptr<os::InstanceLock> lock, std::string invoke_key,
           std::string executable, RenderingMode rendering);
  ~GtkShell() override;

  // Completes construction: the application handle and the web context.
  void start(std::shared_ptr<const base::StateRegistry> states);
  // Runs the main loop until the last window has closed.
  void run_loop();

  base::Status create_window(WindowSettings settings) override;
  bool has_window(std::string_view label) override;
  base::Status request(std::string_view label, WindowRequest request) override;
  std::optional<bool> is_visible(std::string_view label) override;
  void close(std::string_view label) override;
  base::Status run_script(std::string_view label, std::string script) override;
  base::Status open_link(std::string_view address) override;
  [[noreturn]] void restart() override;
  const std::string& invoke_key() const override { return invoke_key_; }

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }
  // Runs `task` on the loop thread: at once when already there, else queued.
  void run_on_loop(base::TaskQueue::Task task);

 private:
  // The signal handlers that reach into the shell.
  friend struct ViewCallbacks;
  friend struct BridgeCallbacks;
  friend struct ContentCallbacks;

  // The window table (shell.cpp).
  LauncherWindow* find(std::string_view label);
  void quit_if_no_window();
  // The web context, with the launcher's scheme registered on it (engine.cpp).
  void prepare_engine();
  // The top-level window (window.cpp).
  base::Status build_window(WindowSettings settings);
  void apply(LauncherWindow& window, WindowRequest request);
  void lay_out_hidden(LauncherWindow& window, const WindowSettings& settings);
  void close_deferred();
  void add_background_style(const Rgba& color, std::string& css_class);
  // The web view (view.cpp): made with its content manager before the window that holds it, its
  // handlers connected and its first page loaded once it is in that window.
  base::Status make_view(LauncherWindow& window, const WindowSettings& settings);
  void start_view(LauncherWindow& window, const WindowSettings& settings);
  void forget(LauncherWindow& window);
  // The embedded pages (content.cpp).
  void answer_content(WebKitURISchemeRequest* request);
  // The script bridge (bridge.cpp).
  void handle_bridge_message(LauncherWindow& window, JSCValue* message,
                             WebKitScriptMessageReply* reply);

  ShellOptions options_;
  std::unique_ptr<os::InstanceLock> lock_;
  const std::string invoke_key_;
  const std::string executable_;
  const RenderingMode rendering_;
  const std::thread::id loop_thread_;
  std::shared_ptr<base::TaskQueue> queue_;
  std::optional<App> app_;
  GObjectPtr<WebKitWebContext> context_;
  GMainLoop* loop_ = nullptr;
  bool setup_done_ = false;

  // Loop thread only.
  std::map<std::string, std::unique_ptr<LauncherWindow>, std::less<>> windows_;
  std::set<std::string> background_classes_;
  // Closed while another window was on its way to the screen; closed once it is there.
  std::vector<std::string> deferred_closes_;
  // Mirror of the open labels for other threads. Leaf lock.
  std::mutex labels_mutex_;
  std::set<std::string, std::less<>> open_labels_;
};

}  // namespace cinderhold::shell::gtk
