// The system's text for a Windows error code (GetLastError and the like), for diagnostics.
// (mingw's std::system_category answers "Unknown error" for every code.)
#pragma once

#include <string>

namespace cinderhold::shell {

// FormatMessageW's text for `code` in UTF-8 without the trailing line break; "error {code}" when
// the system has no text for it.
std::string windows_error_text(unsigned long code);

}  // namespace cinderhold::shell
