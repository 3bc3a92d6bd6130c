// The one-time assembly of the launcher and its start-up hook.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "os/children.h"
#include "shell/app.h"

namespace cinderhold::app {

// Whole seconds since 1970-01-01 UTC; 0 for a clock that reads earlier.
std::uint64_t presence_start_time(std::chrono::system_clock::time_point now);

// Runs once on the event-loop thread before any window exists: the fair-play guard, the splash
// window, then the threads "launch-check" and "discord-presence".
base::Status on_startup(shell::App& app);

// Assembles the shell and runs it. Returns only through a fatal error or the end of the process.
// `start_environment` is the environment the process started with, for the processes it starts.
[[noreturn]] void assemble_and_run(std::vector<std::string> arguments,
                                   os::Environment start_environment);

}  // namespace cinderhold::app
