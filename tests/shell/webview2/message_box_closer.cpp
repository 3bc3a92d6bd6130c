// Test helper: waits for a message box with the given title in the same Wine server, prints its
// text on stdout and presses its OK button, so a test sees the box without a player to close it.
// Gives up with exit code 1 after the given number of seconds.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/windows_text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: message_box_closer TITLE SECONDS\n");
    return 2;
  }
  int tenths = std::wcstol(argv[2], nullptr, 10) * 10;
  for (int i = 0; i < tenths; ++i) {
    // The system's dialog class for message boxes.
    HWND box = FindWindowW(L"#32770", argv[1]);
    if (box != nullptr) {
      // The message box's text is its static control 0xFFFF.
      wchar_t text[4096] = L"";
      GetDlgItemTextW(box, 0xFFFF, text, 4096);
      std::printf("%s\n", cinderhold::os::utf8_from_utf16(text).c_str());
      std::fflush(stdout);
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return 0;
    }
    Sleep(100);
  }
  std::fprintf(stderr, "no message box titled as asked appeared\n");
  return 1;
}
