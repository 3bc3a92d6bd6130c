// Named background threads, started once and detached: they end with the process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace cinderhold::base {

// Starts `body` on a new detached thread called `name` (at most 15 characters). A `stack_size` of
// 0 keeps the platform's default. Answers an error text, empty when the thread started.
std::string start_detached_thread(const std::string& name, std::function<void()> body,
                                  std::size_t stack_size = 0);

// Runs `body` on a new thread called `name` with the given stack size and waits for it to end.
// Answers an error text, empty when the thread ran.
std::string run_on_thread(const std::string& name, std::function<void()> body,
                          std::size_t stack_size);

}  // namespace cinderhold::base
