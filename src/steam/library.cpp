#include "steam/library.h"

#include <system_error>

#include "base/diagnostics.h"

#ifdef _WIN32
#include <windows.h>

#include "os/windows_error.h"
#include "os/windows_library.h"
#else
#include <dlfcn.h>
#endif

namespace cinderhold::steam {

#ifdef _WIN32

struct Library::Handle {
  explicit Handle(HMODULE opened) : module(opened) {}
  ~Handle() { FreeLibrary(module); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HMODULE module;
};

namespace {

std::string last_error_text() {
  return os::windows_error_text(GetLastError());
}

std::unique_ptr<Library::Handle> open_handle(const std::filesystem::path& file,
                                             std::string& error) {
  // The launcher's one rule for the libraries of its folder: Valve's library and whatever it
  // loads itself come from its own folder and the system folder only.
  HMODULE module = os::load_own_library(file);
  if (module == nullptr) {
    error = last_error_text();
    return nullptr;
  }
  return std::make_unique<Library::Handle>(module);
}

void* find_symbol(Library::Handle& handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(handle.module, name));
}

}  // namespace

std::string library_file_name() {
  return "steam_api64.dll";
}

std::filesystem::path library_beside_launcher() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer).parent_path() / library_file_name();
}

#else

struct Library::Handle {
  explicit Handle(void* opened) : library(opened) {}
  ~Handle() { dlclose(library); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void* library;
};

namespace {

std::unique_ptr<Library::Handle> open_handle(const std::filesystem::path& file,
                                             std::string& error) {
  // An absolute path keeps dlopen from searching the system's library folders.
  void* library = dlopen(std::filesystem::absolute(file).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : "unknown error";
    return nullptr;
  }
  return std::make_unique<Library::Handle>(library);
}

void* find_symbol(Library::Handle& handle, const char* name) {
  return dlsym(handle.library, name);
}

}  // namespace

std::string library_file_name() {
  return "libsteam_api.so";
}

std::filesystem::path library_beside_launcher() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return {};
  return executable.parent_path() / library_file_name();
}

#endif

Library::Library(std::unique_ptr<Handle> handle, const FlatApi& api)
    : handle_(std::move(handle)), api_(api) {}

Library::~Library() = default;

namespace {

// The oldest Steamworks SDK whose library has every entry point the launcher resolves; the
// entry points that came with it are resolved with kMinimumSdk as their `since`.
constexpr const char* kMinimumSdk = "1.61";

// The first entry point that a library lacks, and the SDK version that introduced it when that is
// the launcher's minimum (so that the failure can name the version a studio must ship).
struct Missing {
  std::string name;
  const char* since = nullptr;
};

// Resolves one entry point; records the first missing one.
template <class Function>
void resolve(Library::Handle& handle, const char* name, Function*& target, Missing& missing,
             const char* since = nullptr) {
  target = reinterpret_cast<Function*>(find_symbol(handle, name));
  if (target == nullptr && missing.name.empty()) missing = {name, since};
}

}  // namespace

LoadResult load_library(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  if (name.empty()) name = library_file_name();
  std::error_code ignored;
  if (file.empty() || !std::filesystem::is_regular_file(file, ignored)) {
    return {nullptr, base::format_message("{} not found beside the launcher", {name})};
  }

  std::string error;
  std::unique_ptr<Library::Handle> handle = open_handle(file, error);
  if (!handle) return {nullptr, base::format_message("{} could not be loaded: {}", {name, error})};

  FlatApi api;
  Missing missing;
  resolve(*handle, "SteamAPI_InitFlat", api.init_flat, missing);
  resolve(*handle, "SteamAPI_ManualDispatch_Init", api.manual_dispatch_init, missing);
  resolve(*handle, "SteamAPI_GetHSteamPipe", api.get_pipe, missing);
  resolve(*handle, "SteamAPI_ManualDispatch_RunFrame", api.run_frame, missing);
  resolve(*handle, "SteamAPI_ManualDispatch_GetNextCallback", api.get_next_callback, missing);
  resolve(*handle, "SteamAPI_ManualDispatch_GetAPICallResult", api.get_call_result, missing);
  resolve(*handle, "SteamAPI_ManualDispatch_FreeLastCallback", api.free_last_callback, missing);
  resolve(*handle, "SteamAPI_SteamUserStats_v013", api.user_stats, missing, kMinimumSdk);
  resolve(*handle, "SteamAPI_ISteamUserStats_GetAchievement", api.get_achievement, missing);
  resolve(*handle, "SteamAPI_ISteamUserStats_SetAchievement", api.set_achievement, missing);
  resolve(*handle, "SteamAPI_ISteamUserStats_StoreStats", api.store_stats, missing);
  resolve(*handle, "SteamAPI_Shutdown", api.shutdown, missing);
  if (missing.since != nullptr) {
    return {nullptr,
            base::format_message("{} is older than Steamworks SDK {}, the oldest the launcher "
                                 "works with (it lacks {})",
                                 {name, missing.since, missing.name})};
  }
  if (!missing.name.empty()) {
    return {nullptr, base::format_message("missing function {}", {missing.name})};
  }

  return {std::make_unique<Library>(std::move(handle), api), {}};
}

}  // namespace cinderhold::steam
