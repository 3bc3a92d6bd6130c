/*
 * Assembles the launcher and hands it to the shell. assemble_and_run fills the shell options,
 * registers the shared states that commands later look up by type, and passes both to shell::run.
 * on_startup is given to the shell as its set-up hook. A splash window that cannot open makes that
 * hook fail, while a background thread that cannot start is ignored.
 */
#include "app/startup.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "base/diagnostics.h"
#include "base/thread.h"
#include "commands/commands.h"
#include "config/config.h"
#include "content/content.h"
#include "discord/presence.h"
#include "guard/guard.h"
#include "intro/intro_sound.h"
#include "launch/launch.h"
#include "screens/screens.h"
#include "shell/run.h"
#include "steam/steam.h"

namespace cinderhold::app {

std::uint64_t presence_start_time(std::chrono::system_clock::time_point now) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock before 1970 gives a negative count, which the cast would wrap: -1 second would become
  // 18446744073709551615 instead of 0.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

base::Status on_startup(shell::App& app) {
  if (auto tool = guard::find_forbidden_tool()) {
    base::report(base::format_message(
        "Cinderhold will not start while {} is running; close it and start again", {*tool}));
    // Ends the process without running destructors or exit handlers; no window or thread of this
    // hook exists yet.
    std::_Exit(EXIT_FAILURE);
  }

  if (auto opened = screens::open_splash_window(app); !opened) return opened;

  (void)base::start_detached_thread("launch-check",
                                    [checker = app] { launch::run_launch_check(checker); });

  // Read before the thread is created, so a delay in starting the thread does not shift the time
  // it is given.
  const std::uint64_t start_time = presence_start_time(std::chrono::system_clock::now());
  (void)base::start_detached_thread("discord-presence",
                                    [start_time] { discord::run_presence(start_time); });
  return base::Status::ok();
}

void assemble_and_run(std::vector<std::string> arguments, os::Environment start_environment) {
  shell::ShellOptions options;
  options.app_identifier = config::kAppIdentifier;
  options.product_name = config::kProductName;
  options.arguments = std::move(arguments);
  options.start_environment = std::move(start_environment);
  options.on_second_instance = [](shell::App& app, std::vector<std::string>, std::string) {
    screens::bring_to_front(app);
  };

  // Shared state, in this order; the Steam client comes up here, before the single-instance test.
  auto states = std::make_shared<base::StateRegistry>();
  states->manage(std::make_shared<launch::Launch>());
  states->manage(std::make_shared<intro::IntroSound>());
  states->manage(std::make_shared<steam::Steam>(steam::initialise()));

  options.on_command = commands::handle_command;
  options.on_setup = on_startup;
  // The embedded pages: their table is compiled in, so serving needs nothing built first.
  options.content = content::serve;

  // Whatever status run gives back is treated as a failure; fatal does not return, which keeps the
  // [[noreturn]] promise.
  base::Status failure = shell::run(std::move(options), std::move(states));
  base::fatal(base::format_message("Cinderhold failed to start: {}", {failure.message()}));
}

}  // namespace cinderhold::app
