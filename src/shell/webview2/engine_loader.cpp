#include "shell/webview2/engine_loader.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shell/diagnostics.h"
#include "shell/windows_error.h"
#include "shell/windows_text.h"

namespace cinderhold::shell::webview2 {

std::wstring executable_folder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      std::wstring full(path.data(), length);
      std::size_t separator = full.find_last_of(L"\\/");
      return separator == std::wstring::npos ? std::wstring() : full.substr(0, separator);
    }
    path.resize(path.size() * 2);
  }
}

std::unique_ptr<EngineLoader> EngineLoader::load(Status& failure, std::wstring folder) {
  if (folder.empty()) folder = executable_folder();
  if (folder.empty()) {
    failure = Status::error("the launcher's own folder is unknown: " +
                            windows_error_text(GetLastError()));
    return nullptr;
  }
  std::wstring path = folder + L"\\" + std::wstring(kLoaderLibrary);
  std::string shown_path = utf8_from_utf16(path);
  // A full path and no search path: the library and what it loads itself come from its own
  // folder and the system folder only.
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) {
    DWORD error = GetLastError();
    if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
        error == ERROR_PATH_NOT_FOUND) {
      failure = Status::error(format_message("its loader {} is missing", {shown_path}));
    } else {
      failure = Status::error(format_message("its loader {} could not be loaded: {}",
                                             {shown_path, windows_error_text(error)}));
    }
    return nullptr;
  }
  std::unique_ptr<EngineLoader> loader(new EngineLoader());
  loader->library_ = library;
  loader->create_environment_ = reinterpret_cast<CreateEnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(library, kCreateEnvironmentWithOptionsName)));
  if (loader->create_environment_ == nullptr) {
    failure = Status::error(
        format_message("its loader {} has no {}", {shown_path, kCreateEnvironmentWithOptionsName}));
    return nullptr;
  }
  failure = Status::ok();
  return loader;
}

EngineLoader::~EngineLoader() {
  if (library_ != nullptr) FreeLibrary(library_);
}

bool is_runtime_missing(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

std::string environment_failure_reason(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  if (is_runtime_missing(result)) return format_message("it is not installed ({})", {code});
  return format_message("it could not be started: {} ({})",
                        {windows_error_text(static_cast<unsigned long>(result)), code});
}

std::string runtime_missing_text(std::string_view product_name, std::string_view reason) {
  return format_message(
      "{} failed to start: it needs the Microsoft Edge WebView2 Runtime, and {}. Get the "
      "WebView2 Runtime from {} and start {} again.",
      {product_name, reason, kRuntimeDownload, product_name});
}

void exit_runtime_missing(std::string_view product_name, std::string_view reason) {
  std::string text = runtime_missing_text(product_name, reason);
  report(text);
  std::wstring caption = utf16_from_utf8(product_name).value_or(L"");
  std::wstring body = utf16_from_utf8(text).value_or(L"");
  MessageBoxW(nullptr, body.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  std::_Exit(kRuntimeMissingExitCode);
}

}  // namespace cinderhold::shell::webview2
