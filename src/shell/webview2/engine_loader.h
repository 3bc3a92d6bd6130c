// The web engine's loader library, WebView2Loader.dll, taken from the launcher's own folder and
// never from the system's search path, and what the launcher does when the engine is missing or
// cannot use its data folder.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/status.h"
#include "shell/webview2/engine_interfaces.h"

namespace cinderhold::shell::webview2 {

inline constexpr std::wstring_view kLoaderLibrary = L"WebView2Loader.dll";
// Where a player gets the engine's runtime.
inline constexpr std::string_view kRuntimeDownload =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr int kRuntimeMissingExitCode = 1;

// The oldest runtime that has every interface the launcher needs: the controller's default
// background colour (ICoreWebView2Controller2), without which every view flashes white, came with
// this release. Newer interfaces (the web-resource filter by request source) are used where the
// runtime has them.
inline constexpr std::wstring_view kRuntimeFloor = L"89.0.774.44";

class EngineLoader {
 public:
  // Loads the loader library from `folder` (a full path), or from the executable's own folder
  // when `folder` is empty. The error says what is missing, for runtime_missing_text().
  static base::Result<std::unique_ptr<EngineLoader>> load(std::wstring folder = {});
  ~EngineLoader();
  EngineLoader(const EngineLoader&) = delete;
  EngineLoader& operator=(const EngineLoader&) = delete;

  CreateEnvironmentWithOptionsFn create_environment() const { return create_environment_; }

  // The runtime that the environment would be made with (the installed one, or the folder that
  // the loader is told of), checked against `floor` before any window opens. Empty when it will
  // do; otherwise the line to show (runtime_missing_text or runtime_outdated_text).
  base::Status check_runtime(std::string_view product_name,
                             std::wstring_view floor = kRuntimeFloor) const;

 private:
  EngineLoader() = default;
  HMODULE library_ = nullptr;
  CreateEnvironmentWithOptionsFn create_environment_ = nullptr;
  AvailableBrowserVersionFn available_version_ = nullptr;
  CompareBrowserVersionsFn compare_versions_ = nullptr;
};

// The folder of the running executable, without a trailing separator; empty if unknown.
std::wstring executable_folder();

// Whether the environment's creation failed because no runtime is installed.
bool is_runtime_missing(HRESULT result);
// The reason for a failed environment creation, for runtime_missing_text().
std::string environment_failure_reason(HRESULT result);

// One line that names the runtime and where to get it, after the start failure and its reason.
std::string runtime_missing_text(std::string_view product_name, std::string_view reason);

// One line that names the installed runtime's version, the oldest that will do, and where to
// update it.
std::string runtime_outdated_text(std::string_view product_name, std::string_view installed,
                                  std::string_view floor);

// One line that names the engine's data folder (UTF-8; empty: the engine's own default) and why it
// cannot be used.
std::string data_folder_text(std::string_view product_name, std::string_view folder,
                             HRESULT failure);

// Writes runtime_missing_text() on stderr, shows the same text in a message box and, once the
// player has closed it, ends the process with kRuntimeMissingExitCode. Never call it from inside
// one of the engine's handlers: the box runs a message loop of its own.
[[noreturn]] void exit_runtime_missing(std::string_view product_name, std::string_view reason);
// The same for a line made already (check_runtime's).
[[noreturn]] void exit_runtime_unusable(std::string_view product_name, std::string_view text);
// The same with data_folder_text(), and the same exit code: the launcher cannot start either way.
[[noreturn]] void exit_data_folder_unusable(std::string_view product_name, std::string_view folder,
                                            HRESULT failure);

}  // namespace cinderhold::shell::webview2
