// Text across the engine's boundary: strings the engine hands over, UTF-16 for its calls, and its
// result codes as the launcher reports them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "os/windows_text.h"

namespace cinderhold::shell::webview2 {

// A string the engine handed over (CoTaskMemAlloc'd), freed when this goes.
class EngineString {
 public:
  EngineString() = default;
  ~EngineString() { CoTaskMemFree(text_); }
  EngineString(const EngineString&) = delete;
  EngineString& operator=(const EngineString&) = delete;
  LPWSTR* put() { return &text_; }
  std::string utf8() const { return text_ != nullptr ? os::utf8_from_utf16(text_) : std::string(); }

 private:
  LPWSTR text_ = nullptr;
};

std::wstring wide(std::string_view text);

std::string result_text(HRESULT result);

}  // namespace cinderhold::shell::webview2
