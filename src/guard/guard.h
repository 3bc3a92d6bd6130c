// The fair-play guard: refuses to open the game while a known cheating, memory-editing or
// debugging tool runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cinderhold::guard {

// Names of the running processes.
using ProcessLister = std::function<std::vector<std::string>()>;
// On Linux, reads /proc: for every process its short name and the base name of the program it was
// started as, which also covers names longer than the kernel's 15-character short name. On Windows,
// takes a snapshot of the system's processes: for every process the file name of its executable
// in UTF-8, ".exe" included ("Cheat Engine.exe").
std::vector<std::string> running_processes();

// The last component of a program path, for '/' and Windows' '\' separators alike.
std::string_view base_name(std::string_view path);

// The listed tool that is running, if any, in the spelling of the list.
std::optional<std::string> find_forbidden_tool(const ProcessLister& list = running_processes);

}  // namespace cinderhold::guard
