// The system's own text for a Windows error code, for diagnostics and error statuses. The C++
// library's std::system_category() knows no Windows texts with mingw-w64 ("Unknown error").
#pragma once

#include <string>

namespace cinderhold::os {

// The message of `code` (a GetLastError() value or another system error code) in UTF-8, on one
// line and without the system's closing full stop, for example "The system cannot find the file
// specified". Codes the system has no text for give "error N".
std::string windows_error_text(unsigned long code);

}  // namespace cinderhold::os
