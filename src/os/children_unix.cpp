// Starting processes on Linux: posix_spawn for the launcher itself, GIO's default-handler lookup
// for addresses (GLib only: no toolkit in here).
#include <gio/gio.h>
#include <spawn.h>

#include <cstring>
#include <memory>

#include "base/diagnostics.h"
#include "os/children.h"

namespace cinderhold::os {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct StrvFree {
  void operator()(gchar** list) const { g_strfreev(list); }
};

std::vector<char*> pointers(std::vector<std::string>& entries) {
  std::vector<char*> list;
  list.reserve(entries.size() + 1);
  for (std::string& entry : entries) list.push_back(entry.data());
  list.push_back(nullptr);
  return list;
}

// A launch context whose children get exactly `environment`: GIO starts from this process's
// environment, so every variable is unset first, then the wanted ones are set.
std::unique_ptr<GAppLaunchContext, GObjectUnref> context_with(const Environment& environment) {
  std::unique_ptr<GAppLaunchContext, GObjectUnref> context(g_app_launch_context_new());
  std::unique_ptr<gchar*, StrvFree> current(g_get_environ());
  for (gchar** entry = current.get(); *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    std::string name(text.substr(0, text.find('=')));
    g_app_launch_context_unsetenv(context.get(), name.c_str());
  }
  for (const std::string& entry : environment) {
    std::size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    g_app_launch_context_setenv(context.get(), entry.substr(0, equals).c_str(),
                                entry.c_str() + equals + 1);
  }
  return context;
}

}  // namespace

base::Status open_with_default_handler(std::string_view address, const Environment& environment) {
  std::string uri(address);
  auto context = context_with(environment);
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &raw_error)) {
    return base::Status::ok();
  }
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  return base::Status::error(error ? error->message : "no handler for the address");
}

base::Status start_detached(const std::string& executable,
                            const std::vector<std::string>& command_line,
                            const Environment& environment) {
  std::vector<std::string> arguments = command_line;
  if (arguments.empty()) arguments.push_back(executable);
  std::vector<std::string> variables = environment;
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(variables);

  // Not reaped here: the one caller, the restart, ends this process right after.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: it outlives this process and is not stopped with its terminal group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  int error =
      posix_spawn(&child, executable.c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    return base::Status::error(base::format_message("{}: {}", {executable, std::strerror(error)}));
  return base::Status::ok();
}

}  // namespace cinderhold::os
