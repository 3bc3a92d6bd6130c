// The environment the launcher started with: what the processes it starts (the system browser, a
// restarted launcher) get, rather than the launcher's environment after it set variables of its
// own (the toolkit's renderer, the Steam client's ids).
#pragma once

#include "os/children.h"

namespace cinderhold::os {

// Copies `entries` ("NAME=value", ended by a null pointer; null for none). Leaves out the
// one-shot start-up tokens that the desktop handed to this process alone (DESKTOP_STARTUP_ID,
// XDG_ACTIVATION_TOKEN) and anything that is not "NAME=value". Call once, first thing in main.
Environment capture_start_environment(const char* const* entries);

}  // namespace cinderhold::os
