/*
 * Converts between UTF-8 and UTF-16 with paired Win32 calls: the first measures, the second fills
 * a string of that length.
 */
#include "os/windows_text.h"

#include <windows.h>

#include <climits>

namespace cinderhold::os {

std::optional<std::wstring> utf16_from_utf8(std::string_view utf8) {
  // MultiByteToWideChar fails on a length of zero, so empty input, which is valid, is answered
  // here.
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > INT_MAX) return std::nullopt;
  int size = static_cast<int>(utf8.size());
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring utf16(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, utf16.data(), length) !=
      length) {
    return std::nullopt;
  }
  return utf16;
}

std::string utf8_from_utf16(std::wstring_view utf16) {
  // Empty input, input too long for an int and a failed measurement all give an empty string;
  // callers cannot tell them apart.
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  int size = static_cast<int>(utf16.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace cinderhold::os
