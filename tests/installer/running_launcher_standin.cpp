// A stand-in for a running launcher, for the setup's tests: a top-level window of the launcher's
// window class and title. It appends "running" to the file that CINDERHOLD_STANDIN_LAUNCHER_LOG
// names once its window exists, and "asked to close" when the window gets WM_CLOSE; it then
// closes and exits 0, unless CINDERHOLD_STANDIN_LAUNCHER_STAYS is set (a launcher busy with
// unsaved work), when it keeps running until it is ended from outside.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring log_path;
bool stays = false;

void note(const wchar_t* line) {
  std::FILE* log = _wfopen(log_path.c_str(), L"a");
  if (log == nullptr) return;
  std::fwprintf(log, L"%ls\n", line);
  std::fclose(log);
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    note(L"asked to close");
    if (!stays) DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  wchar_t path[MAX_PATH] = L"";
  if (GetEnvironmentVariableW(L"CINDERHOLD_STANDIN_LAUNCHER_LOG", path, MAX_PATH) == 0) return 2;
  log_path = path;
  stays = GetEnvironmentVariableW(L"CINDERHOLD_STANDIN_LAUNCHER_STAYS", nullptr, 0) != 0;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"CinderholdWindow.000000";
  if (RegisterClassExW(&window_class) == 0) return 3;
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Cinderhold", WS_OVERLAPPEDWINDOW,
                                0, 0, 320, 200, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 4;
  note(L"running");
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
