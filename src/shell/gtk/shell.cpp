#include "shell/gtk/shell.h"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <utility>

#include "base/diagnostics.h"
#include "os/children.h"
#include "shell/gtk/launcher_window.h"

namespace cinderhold::shell::gtk {

GtkShell::GtkShell(ShellOptions options, std::unique_ptr<os::InstanceLock> lock,
                   std::string invoke_key, std::string executable, RenderingMode rendering)
    : options_(std::move(options)),
      lock_(std::move(lock)),
      invoke_key_(std::move(invoke_key)),
      executable_(std::move(executable)),
      rendering_(rendering),
      loop_thread_(std::this_thread::get_id()),
      queue_(std::make_shared<base::TaskQueue>([this] {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) {
              static_cast<GtkShell*>(data)->queue_->run_pending();
              return G_SOURCE_REMOVE;
            },
            this, nullptr);
      })),
      loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkShell::~GtkShell() {
  g_main_loop_unref(loop_);
}

void GtkShell::start(std::shared_ptr<const base::StateRegistry> states) {
  app_.emplace(shared_from_this(), std::move(states));

  prepare_engine();
  add_window_icons();

  if (lock_) {
    std::weak_ptr<GtkShell> weak = shared_from_this();
    std::string error = lock_->listen([weak](os::HandOver hand_over) {
      auto shell = weak.lock();
      if (!shell) return;
      shell->queue_->post([shell, hand_over = std::move(hand_over)]() mutable {
        if (shell->options_.on_second_instance) {
          shell->options_.on_second_instance(*shell->app_, std::move(hand_over.arguments),
                                             std::move(hand_over.working_directory));
        }
      });
    });
    if (!error.empty())
      base::report(base::format_message("single-instance hand-over unavailable: {}", {error}));
  }
}

void GtkShell::run_loop() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        if (shell->options_.on_setup) {
          base::Status status = shell->options_.on_setup(*shell->app_);
          if (!status)
            base::fatal(base::format_message("Failed to setup app: {}", {status.message()}));
        }
        shell->setup_done_ = true;
        shell->quit_if_no_window();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_);
}

void GtkShell::quit_if_no_window() {
  if (setup_done_ && windows_.empty()) g_main_loop_quit(loop_);
}

void GtkShell::run_on_loop(base::TaskQueue::Task task) {
  if (on_loop_thread()) {
    task();
    return;
  }
  queue_->post(std::move(task));
}

LauncherWindow* GtkShell::find(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

bool GtkShell::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return open_labels_.find(label) != open_labels_.end();
}

std::optional<bool> GtkShell::is_visible(std::string_view label) {
  auto query = [this, label = std::string(label)]() -> std::optional<bool> {
    LauncherWindow* window = find(label);
    if (window == nullptr) return std::nullopt;
    // A minimised window is still visible: only a hidden one is not.
    return gtk_widget_get_visible(GTK_WIDGET(window->window)) != FALSE;
  };
  if (on_loop_thread()) return query();
  if (!has_window(label)) return std::nullopt;
  auto answer = std::make_shared<std::promise<std::optional<bool>>>();
  auto outcome = answer->get_future();
  queue_->post([answer, query] { answer->set_value(query()); });
  return outcome.get();
}

base::Status GtkShell::run_script(std::string_view label, std::string script) {
  if (!has_window(label)) {
    return base::Status::error(base::format_message("no window labelled \"{}\" is open", {label}));
  }
  run_on_loop([this, label = std::string(label), script = std::move(script)] {
    LauncherWindow* window = find(label);
    if (window == nullptr) return;
    webkit_web_view_evaluate_javascript(window->view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
  return base::Status::ok();
}

base::Status GtkShell::open_link(std::string_view address) {
  return os::open_with_default_handler(address, options_.start_environment);
}

void GtkShell::restart() {
  if (lock_) lock_->release();
  base::Status started =
      os::start_detached(executable_, options_.arguments, options_.start_environment);
  if (!started) base::report(base::format_message("restart failed: {}", {started.message()}));
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace cinderhold::shell::gtk
