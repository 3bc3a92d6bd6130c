// How the launcher loads libraries on Windows: one rule for the whole process, set before any
// library is loaded, and one for the libraries that sit in the launcher's own folder.
#pragma once

#include <windows.h>

#include <filesystem>

namespace cinderhold::os {

// Narrows the process's default library search to the application's folder, the system folder
// and folders added on purpose: never the current folder or PATH. Called first thing in the
// launcher's entry point, so that it covers every library loaded afterwards, the system's own
// delay-loaded ones and those that a loaded library loads itself. False when the system refuses.
bool set_default_dll_directories();

// Loads the library `file` of the launcher's own folder by its full path (made absolute here).
// The library and the libraries it loads itself come from that library's folder and the system
// folder only. Null on failure, with GetLastError() telling why.
HMODULE load_own_library(const std::filesystem::path& file);

}  // namespace cinderhold::os
