// UTF-8 (the launcher's strings) to and from UTF-16 (the Windows API's), for the Windows pieces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cinderhold::os {

// Absent when `utf8` is not valid UTF-8.
std::optional<std::wstring> utf16_from_utf8(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string utf8_from_utf16(std::wstring_view utf16);

}  // namespace cinderhold::os
