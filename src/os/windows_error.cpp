#include "os/windows_error.h"

#include <windows.h>

#include <memory>

#include "os/windows_text.h"

namespace cinderhold::os {

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // Inserts such as %1 stay as they are: nothing is there to fill them in.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer),
      0, nullptr);
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
  std::wstring_view text(buffer, buffer == nullptr ? 0 : length);
  // Messages end in a full stop and a line break; some span lines.
  std::wstring line;
  for (wchar_t c : text) {
    if (c == L'\r') continue;
    line.push_back(c == L'\n' ? L' ' : c);
  }
  auto trim = [&line] {
    while (!line.empty() && line.back() == L' ') line.pop_back();
  };
  trim();
  if (!line.empty() && line.back() == L'.') line.pop_back();
  trim();
  if (line.empty()) return "error " + std::to_string(code);
  return utf8_from_utf16(line);
}

}  // namespace cinderhold::os
