// shell::run for GTK 4 and WebKitGTK 6.0.
#include "shell/run.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/diagnostics.h"
#include "shell/gtk/engine_settings.h"
#include "shell/gtk/shell.h"
#include "shell/instance_start.h"
#include "shell/rendering.h"

namespace cinderhold::shell {
namespace {

// Decided before any window exists: GTK picks its renderer when the first window is realised.
RenderingMode decide_rendering_mode() {
  std::optional<RenderingMode> requested;
  if (const char* value = g_getenv(std::string(kRenderingVariable).c_str())) {
    requested = requested_rendering_mode(value);
    if (!requested) {
      base::report(base::format_message(
          "{} must be \"gpu\" or \"memory\", not \"{}\"; choosing by the GL renderer",
          {kRenderingVariable, value}));
    }
  }
  RenderingMode mode =
      choose_rendering_mode(requested, requested ? std::string() : gtk::display_gl_renderer());
  // GTK's GL renderer on a software rasteriser costs about 50 MiB of this process and draws the
  // same as cairo. A renderer the user chose stays.
  if (mode == RenderingMode::MemorySaving) g_setenv("GSK_RENDERER", "cairo", FALSE);
  return mode;
}

}  // namespace

base::Status run(ShellOptions options, std::shared_ptr<const base::StateRegistry> states) {
  std::unique_ptr<os::InstanceLock> lock;
  if (base::Status locked = take_instance_lock(options, lock); !locked) return locked;
  std::error_code path_error;
  std::string executable = std::filesystem::read_symlink("/proc/self/exe", path_error).string();
  if (path_error) {
    return base::Status::error(
        base::format_message("the executable's path is unknown: {}", {path_error.message()}));
  }
  base::Result<std::string> key = draw_invoke_key();
  if (!key) return key.status();
  if (!gtk_init_check())
    return base::Status::error("GTK could not be initialised (is there a display?)");
  RenderingMode rendering = decide_rendering_mode();

  auto shell = std::make_shared<gtk::GtkShell>(std::move(options), std::move(lock), std::move(*key),
                                               std::move(executable), rendering);
  shell->start(std::move(states));
  shell->run_loop();
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace cinderhold::shell
