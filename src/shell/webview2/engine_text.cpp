/*
 * Converts UTF-8 for the engine's calls and turns its result codes into readable text.
 */
#include "shell/webview2/engine_text.h"

#include <cstdio>

#include "os/windows_error.h"

namespace cinderhold::shell::webview2 {

std::wstring wide(std::string_view text) {
  // A failed conversion gives an empty string, which callers cannot tell from empty text.
  return os::utf16_from_utf8(text).value_or(std::wstring());
}

std::string result_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  return os::windows_error_text(static_cast<unsigned long>(result)) + " (" + code + ")";
}

}  // namespace cinderhold::shell::webview2
