// Pieces of children_windows.cpp that tests check on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/children.h"

namespace cinderhold::os {

// The environment block that CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT: every entry in
// UTF-16, ended by a NUL, sorted by name without regard to case, and a closing NUL. Absent, with
// `error` set, when an entry is not "NAME=value" or not valid UTF-8.
std::optional<std::wstring> environment_block(const Environment& environment, std::string& error);

// The Win32 error code behind a failed ShellExecuteW's answer (a value of 32 or less).
unsigned long shell_execute_error(std::intptr_t answer);

}  // namespace cinderhold::os
