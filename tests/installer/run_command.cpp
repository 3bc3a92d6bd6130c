// run_command COMMAND_LINE: runs a command line exactly as written (as a deployment tool runs an
// installed-apps entry's UninstallString or QuietUninstallString), waits for the process and
// prints "exit code: N" with its exit code, which a Wine process cannot pass on in full (Linux
// keeps 8 bits of it). Exits 0 once the process has ended, 1 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: run_command COMMAND_LINE\n");
    return 2;
  }
  std::wstring command = argv[1];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "run_command: CreateProcessW failed: %lu\n", GetLastError());
    return 1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  std::printf("exit code: %lu\n", code);
  return 0;
}
