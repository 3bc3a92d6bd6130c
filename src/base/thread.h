// Named background threads, started once and detached: they end with the process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/status.h"

namespace cinderhold::base {

// Starts `body` on a new detached thread called `name` (at most 15 characters). A `stack_size` of
// 0 keeps the platform's default. Fails when the thread could not be started; callers that carry
// on without the thread say so with (void).
Status start_detached_thread(const std::string& name, std::function<void()> body,
                             std::size_t stack_size = 0);

}  // namespace cinderhold::base
