/*
 * Finds the web engine's loader library, checks the installed runtime against a lowest version,
 * and words the failures for the user. A caller first gets an EngineLoader from load, which
 * resolves three entry points out of the library, and then calls check_runtime on it. The object
 * owns the library, so the entry points are good only while it lives. The text functions build on
 * one another, and the exit functions pass their text to exit_runtime_unusable, which shows it and
 * ends the process.
 */
#include "shell/webview2/engine_loader.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "os/windows_error.h"
#include "os/windows_library.h"
#include "os/windows_text.h"

namespace cinderhold::shell::webview2 {

// Answers the folder without a trailing separator, or an empty string when the system call fails
// or the path has no separator.
std::wstring executable_folder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit is cut off and the answer equals the buffer size, so only a smaller
    // length means a whole path. With 260 characters of room, a path of 300 answers 260; the
    // buffer grows to 520 and the next call answers 300.
    if (length < path.size()) {
      std::wstring full(path.data(), length);
      std::size_t separator = full.find_last_of(L"\\/");
      return separator == std::wstring::npos ? std::wstring() : full.substr(0, separator);
    }
    path.resize(path.size() * 2);
  }
}

// An empty folder means the one the executable is in. The loader errors are clauses, not
// sentences, and read on after the "and" of runtime_missing_text.
base::Result<std::unique_ptr<EngineLoader>> EngineLoader::load(std::wstring folder) {
  using Loaded = base::Result<std::unique_ptr<EngineLoader>>;
  if (folder.empty()) folder = executable_folder();
  if (folder.empty()) {
    return Loaded::error("the launcher's own folder is unknown: " +
                         os::windows_error_text(GetLastError()));
  }
  std::wstring path = folder + L"\\" + std::wstring(kLoaderLibrary);
  // Converted before the load, so that nothing comes between a failed load and the reading of its
  // error code.
  std::string shown_path = os::utf8_from_utf16(path);
  // A full path and no search path: the library and what it loads itself come from its own
  // folder and the system folder only.
  HMODULE library = os::load_own_library(path);
  if (library == nullptr) {
    DWORD error = GetLastError();
    if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
        error == ERROR_PATH_NOT_FOUND) {
      return Loaded::error(base::format_message("its loader {} is missing", {shown_path}));
    }
    return Loaded::error(base::format_message("its loader {} could not be loaded: {}",
                                              {shown_path, os::windows_error_text(error)}));
  }
  std::unique_ptr<EngineLoader> loader(new EngineLoader());
  // Owned from here on: the early return for a missing entry point below also frees the library,
  // through the destructor.
  loader->library_ = library;
  loader->create_environment_ = reinterpret_cast<CreateEnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(library, kCreateEnvironmentWithOptionsName)));
  loader->available_version_ = reinterpret_cast<AvailableBrowserVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(library, kAvailableBrowserVersionName)));
  loader->compare_versions_ = reinterpret_cast<CompareBrowserVersionsFn>(
      reinterpret_cast<void*>(GetProcAddress(library, kCompareBrowserVersionsName)));
  // Checked once here, so check_runtime can call the pointers without testing them. The first one
  // missing is the one named.
  for (auto [found, name] :
       {std::pair{loader->create_environment_ != nullptr, kCreateEnvironmentWithOptionsName},
        std::pair{loader->available_version_ != nullptr, kAvailableBrowserVersionName},
        std::pair{loader->compare_versions_ != nullptr, kCompareBrowserVersionsName}}) {
    if (!found) {
      return Loaded::error(base::format_message("its loader {} has no {}", {shown_path, name}));
    }
  }
  return loader;
}

base::Status EngineLoader::check_runtime(std::string_view product_name,
                                         std::wstring_view floor) const {
  LPWSTR version = nullptr;
  const HRESULT found = available_version_(nullptr, &version);
  // Takes the string before any result is tested, so every return below frees it.
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(version, &CoTaskMemFree);
  if (FAILED(found) || version == nullptr || *version == L'\0') {
    // The loader answers success with no version when it finds no runtime at all.
    return base::Status::error(runtime_missing_text(
        product_name, environment_failure_reason(
                          FAILED(found) ? found : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))));
  }
  // A view need not end in a null character, which the comparison needs.
  const std::wstring floor_text(floor);
  int order = 0;
  const HRESULT compared = compare_versions_(version, floor_text.c_str(), &order);
  if (FAILED(compared)) {
    return base::Status::error(runtime_missing_text(
        product_name,
        base::format_message("its version \"{}\" could not be read: {}",
                             {os::utf8_from_utf16(version),
                              os::windows_error_text(static_cast<unsigned long>(compared))})));
  }
  // Negative means the installed version is older than the floor; an equal one gives 0 and passes.
  if (order < 0) {
    return base::Status::error(runtime_outdated_text(product_name, os::utf8_from_utf16(version),
                                                     os::utf8_from_utf16(floor_text)));
  }
  return base::Status::ok();
}

EngineLoader::~EngineLoader() {
  // The entry points lead into this library, so no call through them may follow.
  if (library_ != nullptr) FreeLibrary(library_);
}

bool is_runtime_missing(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

// Gives a clause without a full stop, since runtime_missing_text puts it mid-sentence and adds the
// stop itself. A missing runtime reads "it is not installed (0x80070002)".
std::string environment_failure_reason(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  if (is_runtime_missing(result)) return base::format_message("it is not installed ({})", {code});
  return base::format_message("it could not be started: {} ({})",
                              {os::windows_error_text(static_cast<unsigned long>(result)), code});
}

std::string runtime_missing_text(std::string_view product_name, std::string_view reason) {
  return base::format_message(
      "{} failed to start: it needs the Microsoft Edge WebView2 Runtime, and {}. Get the "
      "WebView2 Runtime from {} and start {} again.",
      {product_name, reason, kRuntimeDownload, product_name});
}

std::string runtime_outdated_text(std::string_view product_name, std::string_view installed,
                                  std::string_view floor) {
  // The floor goes into the text before the installed version, the reverse of the parameters'
  // order.
  return base::format_message(
      "{} failed to start: it needs the Microsoft Edge WebView2 Runtime {} or newer, and the "
      "installed one is {}. Update the WebView2 Runtime from {} and start {} again.",
      {product_name, floor, installed, kRuntimeDownload, product_name});
}

std::string data_folder_text(std::string_view product_name, std::string_view folder,
                             HRESULT failure) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(failure));
  // An empty folder would leave a gap in the sentence, so the default is named in words.
  const std::string named =
      folder.empty() ? std::string("(the web engine's default)") : std::string(folder);
  return base::format_message(
      "{} cannot start: its data folder {} cannot be used ({}, {}). Check that you may write to "
      "it.",
      {product_name, named, os::windows_error_text(static_cast<unsigned long>(failure)), code});
}

void exit_runtime_missing(std::string_view product_name, std::string_view reason) {
  exit_runtime_unusable(product_name, runtime_missing_text(product_name, reason));
}

void exit_data_folder_unusable(std::string_view product_name, std::string_view folder,
                               HRESULT failure) {
  exit_runtime_unusable(product_name, data_folder_text(product_name, folder, failure));
}

// Does not return. The text is reported first because the message box blocks until the user closes
// it.
void exit_runtime_unusable(std::string_view product_name, std::string_view text) {
  base::report(text);
  // A text that cannot be converted becomes empty, so the box still appears and the exit still
  // follows.
  std::wstring caption = os::utf16_from_utf8(product_name).value_or(L"");
  std::wstring body = os::utf16_from_utf8(text).value_or(L"");
  MessageBoxW(nullptr, body.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  // Ends the process at once: no destructors or atexit handlers run, so whatever must be saved has
  // to be saved before the call.
  std::_Exit(kRuntimeMissingExitCode);
}

}  // namespace cinderhold::shell::webview2
