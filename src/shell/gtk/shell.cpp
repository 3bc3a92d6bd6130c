/*
 * Joins the shell's task queue to the GTK main loop, so that queued work runs on the loop's
 * thread. Construction makes the queue and loop, start() prepares the engine, and run_loop()
 * blocks until quit_loop() ends it, then closes the queue.
 */
#include "shell/gtk/shell.h"

#include <utility>

#include "base/diagnostics.h"
#include "os/children.h"

namespace cinderhold::shell::gtk {

GtkShell::GtkShell(ShellOptions options, std::unique_ptr<os::InstanceLock> lock,
                   std::string invoke_key, std::string executable, RenderingMode rendering)
    : ShellCore(std::move(options), std::move(lock), std::move(invoke_key), std::move(executable)),
      rendering_(rendering),
      loop_thread_(std::this_thread::get_id()),
      queue_(std::make_shared<base::TaskQueue>([this] {
        // Default priority, since idle priority would let redraws delay tasks. The source holds a
        // bare pointer, so the shell must outlive it.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) {
              static_cast<GtkShell*>(data)->queue_->run_pending();
              return G_SOURCE_REMOVE;
            },
            this, nullptr);
        return true;
      })),
      loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkShell::~GtkShell() {
  if (download_handler_ != 0) {
    g_signal_handler_disconnect(webkit_network_session_get_default(), download_handler_);
  }
  g_main_loop_unref(loop_);
}

void GtkShell::start(std::shared_ptr<const base::StateRegistry> states) {
  // shared_from_this() needs an owning shared_ptr, so this cannot happen in the constructor.
  ShellCore::start(shared_from_this(), std::move(states));
  prepare_engine();
  add_window_icons();
}

void GtkShell::run_loop() {
  queue_setup();
  g_main_loop_run(loop_);
  queue_->close();
}

void GtkShell::quit_loop() {
  g_main_loop_quit(loop_);
}

base::Status GtkShell::open_link(std::string_view address) {
  return os::open_with_default_handler(address, options_.start_environment);
}

void GtkShell::restart() {
  restart_now();
}

}  // namespace cinderhold::shell::gtk
