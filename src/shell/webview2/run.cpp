// shell::run on Windows: Win32 windows with WebView2 web views.
#include "shell/run.h"

#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/diagnostics.h"
#include "os/windows_error.h"
#include "os/windows_text.h"
#include "shell/instance_start.h"
#include "shell/webview2/engine_loader.h"
#include "shell/webview2/engine_recovery.h"
#include "shell/webview2/shell.h"

namespace cinderhold::shell {
namespace {

std::optional<std::string> executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return os::utf8_from_utf16(path);
    }
    path.resize(path.size() * 2);
  }
}

// The engine's data (cache, cookies, storage) for this user: under the user's local application
// data, in a folder named after the launcher's identifier. Empty when the system names no such
// folder; the engine then picks its own.
std::wstring user_data_folder(std::string_view app_identifier) {
  PWSTR base = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base);
  std::wstring folder;
  if (SUCCEEDED(found) && base != nullptr) {
    folder = base;
    folder += L'\\';
    folder += os::utf16_from_utf8(app_identifier).value_or(L"Cinderhold");
  } else {
    base::report(
        base::format_message("no local application data folder ({}): the web engine picks its own",
                             {os::windows_error_text(static_cast<unsigned long>(found))}));
  }
  CoTaskMemFree(base);
  return folder;
}

}  // namespace

base::Status run(ShellOptions options, std::shared_ptr<const base::StateRegistry> states) {
  std::unique_ptr<os::InstanceLock> lock;
  if (base::Status locked = take_instance_lock(options, lock); !locked) return locked;
  std::optional<std::string> executable = executable_path();
  if (!executable) {
    return base::Status::error(base::format_message("the executable's path is unknown: {}",
                                                    {os::windows_error_text(GetLastError())}));
  }
  base::Result<std::string> key = draw_invoke_key();
  if (!key) return key.status();
  // The engine's objects live in this thread's single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    return base::Status::error(
        base::format_message("COM could not be initialised: {}",
                             {os::windows_error_text(static_cast<unsigned long>(com))}));
  }

  base::Result<std::unique_ptr<webview2::UiThread>> ui = webview2::UiThread::create();
  if (!ui) return ui.status();
  base::Result<std::unique_ptr<webview2::EngineLoader>> loader = webview2::EngineLoader::load();
  const std::string product(options.product_name);
  if (!loader) webview2::exit_runtime_missing(product, loader.message());
  // Before any window: a missing or too old runtime gets its box, not a window that half works.
  if (base::Status usable = (*loader)->check_runtime(product); !usable) {
    webview2::exit_runtime_unusable(product, usable.message());
  }

  webview2::EngineSetup engine;
  engine.create_environment = (*loader)->create_environment();
  engine.user_data_folder = user_data_folder(options.app_identifier);
  // A runtime that is missing, or that never started in this process, ends the launcher with the
  // runtime's box, and a data folder the engine may not use with a box that names it: the player
  // learns why, where a window without its page would say nothing. Once the engine has run, any
  // other later failure (remaking a view after its browser process ended) fails only that window.
  engine.on_environment_failed = [product, folder = os::utf8_from_utf16(engine.user_data_folder)](
                                     HRESULT result, bool ever_made) {
    switch (webview2::box_after_environment_failure(result, ever_made)) {
      case webview2::EnvironmentFailureBox::DataFolder:
        webview2::exit_data_folder_unusable(product, folder, result);
      case webview2::EnvironmentFailureBox::RuntimeMissing:
        webview2::exit_runtime_missing(product, webview2::environment_failure_reason(result));
      case webview2::EnvironmentFailureBox::None:
        break;
    }
  };
  auto shell = std::make_shared<webview2::WebView2Shell>(std::move(options), std::move(lock),
                                                         std::move(*key), std::move(*executable),
                                                         std::move(ui).value(), std::move(engine));
  shell->start(std::move(states));
  shell->run_loop();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace cinderhold::shell
