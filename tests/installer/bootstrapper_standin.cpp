// A stand-in for the web engine runtime's bootstrapper, for the setup's tests: appends its command
// line to the file that CINDERHOLD_STANDIN_BOOTSTRAPPER_LOG names and exits with the code that
// CINDERHOLD_STANDIN_BOOTSTRAPPER_EXIT gives (0 when unset), as a bootstrapper that installed the
// runtime or failed to.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain() {
  wchar_t path[MAX_PATH] = L"";
  if (GetEnvironmentVariableW(L"CINDERHOLD_STANDIN_BOOTSTRAPPER_LOG", path, MAX_PATH) == 0) {
    return 2;
  }
  std::FILE* log = _wfopen(path, L"a, ccs=UTF-8");
  if (log == nullptr) return 2;
  std::fwprintf(log, L"%ls\n", GetCommandLineW());
  std::fclose(log);
  wchar_t code[16] = L"";
  if (GetEnvironmentVariableW(L"CINDERHOLD_STANDIN_BOOTSTRAPPER_EXIT", code, 16) == 0) return 0;
  return static_cast<int>(std::wcstol(code, nullptr, 10));
}
