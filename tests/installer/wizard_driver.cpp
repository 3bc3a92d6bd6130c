// wizard_driver TITLE STEP...: plays a player's part in the setup's and the uninstaller's wizard
// windows (titled TITLE) through their controls, one step after another, and prints what it did:
//   press:TEXT   waits until the wizard's main button (Next, Install, Finish...) reads TEXT and
//                can be pressed, then presses it
//   tick:TEXT    ticks the wizard's check box whose text starts with TEXT; untick:TEXT clears it
//   choose:TEXT  clicks the wizard's radio button whose text starts with TEXT
//   box:yes, box:no, box:ok
//                waits for a message box titled TITLE, prints its text and presses that button
// Each step waits at most 30 s (exit code 1, saying for what and listing the windows so titled
// with their controls).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os/windows_text.h"

namespace {

using cinderhold::os::utf8_from_utf16;

// The wizard's own button: Back, Next and Cancel are its children with IDs 3, 1 and 2.
constexpr int kMainButton = 1;
// A message box's text is its static control 0xFFFF.
constexpr int kMessageBoxText = 0xFFFF;
// The wizard's place for its pages, which a message box lacks.
constexpr int kPagePlace = 1018;

std::wstring text_of(HWND window) {
  wchar_t text[1024] = L"";
  GetWindowTextW(window, text, 1024);
  return text;
}

// A control's text without the & that marks its access key.
std::wstring label_of(HWND window) {
  std::wstring label = text_of(window);
  std::erase(label, L'&');
  return label;
}

// A window's title without the blanks the wizard's empty page subcaptions leave at its end.
std::wstring title_of(HWND window) {
  std::wstring title = text_of(window);
  title.erase(title.find_last_not_of(L' ') + 1);
  return title;
}

struct Search {
  const std::wstring* title;
  bool message_box;
  HWND found;
};

BOOL CALLBACK match_top(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  wchar_t class_name[16] = L"";
  GetClassNameW(window, class_name, 16);
  if (std::wstring(class_name) != L"#32770" || title_of(window) != *search->title ||
      !IsWindowVisible(window)) {
    return TRUE;
  }
  bool box =
      GetDlgItem(window, kPagePlace) == nullptr && GetDlgItem(window, kMessageBoxText) != nullptr;
  if (box != search->message_box) return TRUE;
  search->found = window;
  return FALSE;
}

HWND find_top(const std::wstring& title, bool message_box) {
  Search search{&title, message_box, nullptr};
  EnumWindows(match_top, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct CheckBoxSearch {
  const std::wstring* prefix;
  bool radio;
  HWND found;
};

BOOL CALLBACK match_check_box(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<CheckBoxSearch*>(parameter);
  wchar_t class_name[16] = L"";
  GetClassNameW(window, class_name, 16);
  LONG style = GetWindowLongW(window, GWL_STYLE) & BS_TYPEMASK;
  bool kind = search->radio ? (style == BS_RADIOBUTTON || style == BS_AUTORADIOBUTTON)
                            : (style == BS_CHECKBOX || style == BS_AUTOCHECKBOX);
  if (std::wstring(class_name) == L"Button" && IsWindowVisible(window) && kind &&
      label_of(window).rfind(*search->prefix, 0) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK print_child(HWND window, LPARAM) {
  wchar_t class_name[64] = L"";
  GetClassNameW(window, class_name, 64);
  std::printf("  child %d %s \"%s\"%s\n", GetDlgCtrlID(window), utf8_from_utf16(class_name).c_str(),
              utf8_from_utf16(text_of(window)).c_str(), IsWindowVisible(window) ? "" : " (hidden)");
  return TRUE;
}

BOOL CALLBACK print_top(HWND window, LPARAM title) {
  if (title_of(window) != *reinterpret_cast<const std::wstring*>(title)) return TRUE;
  wchar_t class_name[64] = L"";
  GetClassNameW(window, class_name, 64);
  std::printf("window %s \"%s\"%s\n", utf8_from_utf16(class_name).c_str(),
              utf8_from_utf16(text_of(window)).c_str(), IsWindowVisible(window) ? "" : " (hidden)");
  EnumChildWindows(window, print_child, 0);
  return TRUE;
}

template <typename Probe>
bool wait_for(Probe probe) {
  for (int i = 0; i < 300; ++i) {
    if (probe()) return true;
    Sleep(100);
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: wizard_driver TITLE STEP...\n");
    return 2;
  }
  const std::wstring title = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::wstring step = argv[i];
    const std::size_t colon = step.find(L':');
    const std::wstring verb = step.substr(0, colon);
    const std::wstring what = colon == std::wstring::npos ? L"" : step.substr(colon + 1);
    bool done = false;
    if (verb == L"press") {
      done = wait_for([&] {
        HWND wizard = find_top(title, false);
        HWND button = wizard ? GetDlgItem(wizard, kMainButton) : nullptr;
        if (button == nullptr || !IsWindowEnabled(button) || !IsWindowVisible(button)) return false;
        if (label_of(button) != what) return false;
        PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(kMainButton, BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
        return true;
      });
    } else if (verb == L"tick" || verb == L"untick" || verb == L"choose") {
      done = wait_for([&] {
        HWND wizard = find_top(title, false);
        if (wizard == nullptr) return false;
        CheckBoxSearch search{&what, verb == L"choose", nullptr};
        EnumChildWindows(wizard, match_check_box, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) return false;
        if (verb == L"choose") {
          // A click, so that the group's other buttons clear as they do for the player.
          SendMessageW(search.found, BM_CLICK, 0, 0);
        } else {
          SendMessageW(search.found, BM_SETCHECK, verb == L"tick" ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        return true;
      });
    } else if (verb == L"box") {
      int button = what == L"yes" ? IDYES : what == L"no" ? IDNO : IDOK;
      done = wait_for([&] {
        HWND box = find_top(title, true);
        if (box == nullptr) return false;
        wchar_t text[4096] = L"";
        GetDlgItemTextW(box, kMessageBoxText, text, 4096);
        std::printf("box: %s\n", utf8_from_utf16(text).c_str());
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        return true;
      });
    } else {
      std::fprintf(stderr, "wizard_driver: unknown step %s\n", utf8_from_utf16(step).c_str());
      return 2;
    }
    if (!done) {
      std::printf("gave up: %s; the windows titled so:\n", utf8_from_utf16(step).c_str());
      EnumWindows(print_top, reinterpret_cast<LPARAM>(&title));
      return 1;
    }
    std::printf("done: %s\n", utf8_from_utf16(step).c_str());
    std::fflush(stdout);
  }
  return 0;
}
