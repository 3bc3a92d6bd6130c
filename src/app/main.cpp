#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "config/config.h"
#include "os/start_environment.h"

#ifndef _WIN32
extern char** environ;
#endif

#ifdef _WIN32

#include <windows.h>
// windows.h first: shellapi.h and shobjidl.h need its types.
#include <shellapi.h>
#include <shobjidl.h>

#include <cwchar>
#include <memory>

#include "os/windows_library.h"

namespace {

std::string to_utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

struct LocalFreer {
  void operator()(wchar_t** block) const { LocalFree(block); }
};

struct EnvironmentFreer {
  void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};

// The process's environment block ("NAME=value" entries, each ended by a NUL, the block by a
// second one) as UTF-8.
std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  std::unique_ptr<wchar_t, EnvironmentFreer> block(GetEnvironmentStringsW());
  for (const wchar_t* entry = block.get(); entry && *entry != L'\0'; entry += wcslen(entry) + 1) {
    entries.push_back(to_utf8(entry));
  }
  return entries;
}

// The launcher's application user model ID is its identifier, which its Start-menu shortcut also
// carries (tools/windows/installer): a pinned taskbar button and the running windows then group
// together. Set before any window exists.
void set_app_user_model_id() {
  std::wstring id(cinderhold::config::kAppIdentifier.begin(),
                  cinderhold::config::kAppIdentifier.end());
  SetCurrentProcessExplicitAppUserModelID(id.c_str());
}

}  // namespace

// A GUI program with the Unicode entry point: the arguments come from the system's command line,
// split by the system's rules and passed on as UTF-8.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before any library is loaded: the search for libraries never takes the current folder or
  // PATH. Loading goes on with the system's default order if the system refuses.
  cinderhold::os::set_default_dll_directories();
  // First, before anything sets a variable of its own.
  std::vector<std::string> entries = environment_entries();
  std::vector<const char*> pointers;
  for (const std::string& entry : entries) pointers.push_back(entry.c_str());
  pointers.push_back(nullptr);
  cinderhold::os::Environment start_environment =
      cinderhold::os::capture_start_environment(pointers.data());
  set_app_user_model_id();
  int count = 0;
  std::unique_ptr<wchar_t*, LocalFreer> split(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  for (int i = 0; split && i < count; ++i) arguments.push_back(to_utf8(split.get()[i]));
  cinderhold::app::assemble_and_run(std::move(arguments), std::move(start_environment));
}

#else

int main(int argc, char** argv) {
  // First, before anything sets a variable of its own.
  cinderhold::os::Environment start_environment =
      cinderhold::os::capture_start_environment(environ);
  cinderhold::app::assemble_and_run(std::vector<std::string>(argv, argv + argc),
                                    std::move(start_environment));
}

#endif
