/*
 * Turns a Windows error code into UTF-8 text: the system allocates a wide string, its trailing
 * line breaks and spaces are cut by shortening a length, and the rest is converted.
 */
#include "shell/windows_error.h"

#include <windows.h>

#include <memory>

namespace cinderhold::shell {
namespace {

struct LocalFreer {
  void operator()(wchar_t* text) const { LocalFree(text); }
};

}  // namespace

std::string windows_error_text(unsigned long code) {
  wchar_t* allocated = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&allocated), 0, nullptr);
  std::unique_ptr<wchar_t, LocalFreer> text(allocated);
  while (length > 0 && (text.get()[length - 1] == L'\n' || text.get()[length - 1] == L'\r' ||
                        text.get()[length - 1] == L' ')) {
    --length;
  }
  // Covers a failed lookup, which gives length 0, as well as a text made up of blanks alone; code
  // 5 would then read "error 5".
  if (length == 0) return "error " + std::to_string(code);
  int size = WideCharToMultiByte(CP_UTF8, 0, text.get(), static_cast<int>(length), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.get(), static_cast<int>(length), out.data(), size, nullptr,
                      nullptr);
  return out;
}

}  // namespace cinderhold::shell
