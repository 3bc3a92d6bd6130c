// The first step of every backend's run: one copy of the launcher per user.
#pragma once

#include <memory>

#include "base/status.h"
#include "os/single_instance.h"
#include "shell/run.h"

namespace cinderhold::shell {

// Takes the single-instance lock into `lock`. When another copy holds it, hands this copy's command
// line and working directory over to it and ends the process with exit code 0: threads started
// before the test (the Steam callbacks) may be inside their libraries, so no exit handler, static
// destructor or library finaliser runs. An error when the lock could not be taken.
base::Status take_instance_lock(const ShellOptions& options,
                                std::unique_ptr<os::InstanceLock>& lock);

}  // namespace cinderhold::shell
