// The web engine's loader library, WebView2Loader.dll, taken from the launcher's own folder and
// never from the system's search path, and what the launcher does when the engine is missing.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/status.h"
#include "shell/webview2/webview2_api.h"

namespace cinderhold::shell::webview2 {

inline constexpr std::wstring_view kLoaderLibrary = L"WebView2Loader.dll";
// Where a player gets the engine's runtime.
inline constexpr std::string_view kRuntimeDownload =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr int kRuntimeMissingExitCode = 1;

class EngineLoader {
 public:
  // Loads the loader library from `folder` (a full path), or from the executable's own folder
  // when `folder` is empty. The error says what is missing, for runtime_missing_text().
  static std::unique_ptr<EngineLoader> load(Status& failure, std::wstring folder = {});
  ~EngineLoader();
  EngineLoader(const EngineLoader&) = delete;
  EngineLoader& operator=(const EngineLoader&) = delete;

  CreateEnvironmentWithOptionsFn create_environment() const { return create_environment_; }

 private:
  EngineLoader() = default;
  HMODULE library_ = nullptr;
  CreateEnvironmentWithOptionsFn create_environment_ = nullptr;
};

// The folder of the running executable, without a trailing separator; empty if unknown.
std::wstring executable_folder();

// Whether the environment's creation failed because no runtime is installed.
bool is_runtime_missing(HRESULT result);
// The reason for a failed environment creation, for runtime_missing_text().
std::string environment_failure_reason(HRESULT result);

// One line that names the runtime and where to get it, after the start failure and its reason.
std::string runtime_missing_text(std::string_view product_name, std::string_view reason);

// Writes runtime_missing_text() on stderr, shows the same text in a message box and, once the
// player has closed it, ends the process with kRuntimeMissingExitCode.
[[noreturn]] void exit_runtime_missing(std::string_view product_name, std::string_view reason);

}  // namespace cinderhold::shell::webview2
