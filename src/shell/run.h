// Running the shell: what the launcher hands to the platform backend, and the backend's entry.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "os/children.h"
#include "shell/app.h"
#include "shell/invocation.h"

namespace cinderhold::shell {

// One answer of the embedded-content server.
struct ContentResponse {
  std::span<const std::byte> body;
  std::string content_type;
  // The Content-Security-Policy header, for HTML pages only.
  std::optional<std::string> security_policy;
};

// Resolves a request path of the internal origin (without query) to content; absent: not found.
using ContentServer = std::function<std::optional<ContentResponse>(std::string_view path)>;
// Handles one command call on the event-loop thread.
using CommandHandler = std::function<void(App& app, Invocation call, std::unique_ptr<Reply> reply)>;
// The start-up hook: runs once on the event-loop thread when the loop is ready, before any window.
using SetupHook = std::function<base::Status(App& app)>;
// A second copy was started; runs on the event-loop thread of the running copy.
using SecondInstanceHandler = std::function<void(App& app, std::vector<std::string> arguments,
                                                 std::string working_directory)>;

struct ShellOptions {
  std::string_view app_identifier;
  std::string_view product_name;
  // The process's whole command line, program name first, for the hand-over and the restart.
  std::vector<std::string> arguments;
  // The environment the process started with (capture_start_environment): what the system browser
  // and the restarted launcher get, exactly (empty means an empty environment).
  os::Environment start_environment;
  SecondInstanceHandler on_second_instance;
  CommandHandler on_command;
  SetupHook on_setup;
  ContentServer content;
};

// Takes the single-instance lock (a second copy hands over and exits with 0), starts the event
// loop, calls the start-up hook and processes events until the last window has closed, then exits
// the process with 0. Returns only when the shell could not be built, with that error. A failing
// start-up hook aborts the process with "Failed to setup app: {}".
base::Status run(ShellOptions options, std::shared_ptr<const base::StateRegistry> states);

}  // namespace cinderhold::shell
