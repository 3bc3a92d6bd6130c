// Processes the launcher starts: the system's default handler for an address (the browser) and a
// new copy of the launcher itself. One implementation per platform (children_unix.cpp,
// children_windows.cpp); the shell backends call these and nothing else to start a process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace cinderhold::os {

// "NAME=value" entries: the environment a child gets.
using Environment = std::vector<std::string>;

// Opens `address` with the user's default handler for its scheme, with `environment`.
base::Status open_with_default_handler(std::string_view address, const Environment& environment);

// Starts `executable` with `command_line` (program name first, passed unchanged) and
// `environment`, detached from the launcher. Does not wait for it.
base::Status start_detached(const std::string& executable,
                            const std::vector<std::string>& command_line,
                            const Environment& environment);

}  // namespace cinderhold::os
