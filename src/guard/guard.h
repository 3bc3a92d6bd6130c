// The fair-play guard: refuses to open the game while a known cheating, memory-editing or
// debugging tool runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cinderhold::guard {

// Names of the running processes.
using ProcessLister = std::function<std::vector<std::string>()>;
// Reads /proc.
std::vector<std::string> running_processes();

// The listed tool that is running, if any.
std::optional<std::string> find_forbidden_tool(const ProcessLister& list = running_processes);

}  // namespace cinderhold::guard
