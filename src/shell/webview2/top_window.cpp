#include "shell/webview2/top_window.h"

#include <shellscalingapi.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "os/windows_error.h"
#include "os/windows_text.h"

namespace cinderhold::shell::webview2 {
namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr UINT kLogicalDpi = USER_DEFAULT_SCREEN_DPI;
// The application icon of the resource script.
constexpr WORD kIconResource = 1;

// One window class per background colour, registered once and kept for the process, so the
// system paints that colour before the window has drawn anything: the class brush is what a
// freshly shown window shows first. Answers the class's name.
base::Result<std::wstring> register_class(const Rgba& background, WNDPROC procedure) {
  wchar_t text[32];
  std::swprintf(text, sizeof text / sizeof text[0], L"CinderholdWindow.%02X%02X%02X",
                background.red, background.green, background.blue);
  std::wstring name = text;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(instance, name.c_str(), &existing)) return name;

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground =
      CreateSolidBrush(RGB(background.red, background.green, background.blue));
  // Programs without the resource script (the tests) keep the system's default icon.
  window_class.hIcon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                 GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR | LR_SHARED));
  window_class.hIconSm = static_cast<HICON>(LoadImageW(
      instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
      GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR | LR_SHARED));
  window_class.lpszClassName = name.c_str();
  if (RegisterClassExW(&window_class) == 0) {
    DWORD error = GetLastError();
    if (window_class.hbrBackground != nullptr) DeleteObject(window_class.hbrBackground);
    if (error == ERROR_CLASS_ALREADY_EXISTS) return name;
    return base::Result<std::wstring>::error("the window class could not be registered: " +
                                             os::windows_error_text(error));
  }
  return name;
}

// The monitor a window opens on, and its work area.
struct Monitor {
  HMONITOR handle = nullptr;
  RECT work_area{};
};

// The asked monitor while it is there, else the primary one.
Monitor target_monitor(HMONITOR asked) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (asked != nullptr && GetMonitorInfoW(asked, &info)) return Monitor{asked, info.rcWork};
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (GetMonitorInfoW(primary, &info)) return Monitor{primary, info.rcWork};
  return Monitor{primary, RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}};
}

// The monitor's DPI as this process sees it (the monitor's own in a per-monitor aware process):
// the DPI a window made on that monitor will have, known before the window exists. The function
// lives in shcore.dll (Windows 8.1 and later), taken from the system folder once and kept for the
// process; without it, the system's DPI.
UINT monitor_dpi(HMONITOR monitor) {
  using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  static const GetDpiForMonitorFunction get_dpi = [] {
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shcore == nullptr ? nullptr
                             : reinterpret_cast<GetDpiForMonitorFunction>(reinterpret_cast<void*>(
                                   GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) &&
      dpi_x != 0) {
    return dpi_x;
  }
  UINT system = GetDpiForSystem();
  return system != 0 ? system : kLogicalDpi;
}

}  // namespace

TopWindowOptions top_window_options(const WindowSettings& settings) {
  TopWindowOptions options;
  options.title = settings.title;
  options.width = settings.width;
  options.height = settings.height;
  options.min_width = settings.min_width;
  options.min_height = settings.min_height;
  options.maximized = settings.maximized;
  options.visible = settings.visible;
  options.focused = settings.focused;
  options.background = settings.background;
  return options;
}

FrameInsets top_window_frame(UINT dpi) {
  RECT frame{0, 0, 0, 0};
  if (!AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, dpi)) {
    AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  }
  return FrameInsets{-frame.left, -frame.top, frame.right, frame.bottom};
}

TopWindow::TopWindow(TopWindowOptions options) : options_(std::move(options)) {}

base::Result<std::unique_ptr<TopWindow>> TopWindow::create(TopWindowOptions options) {
  using Made = base::Result<std::unique_ptr<TopWindow>>;
  base::Result<std::wstring> class_name =
      register_class(options.background, &TopWindow::window_procedure);
  if (!class_name) return Made::error(class_name.message());
  std::wstring title = os::utf16_from_utf8(options.title).value_or(L"");

  std::unique_ptr<TopWindow> top(new TopWindow(std::move(options)));
  // Made on the asked monitor at the restored size for that monitor's DPI, which stays the
  // restored placement. A window to be maximised is made maximised: the system maximises it
  // there at creation and keeps it hidden, so the web view is sized as it will be shown.
  Monitor monitor = target_monitor(top->options_.monitor);
  UINT dpi = monitor_dpi(monitor.handle);
  RECT restored = restored_frame(
      monitor.work_area, SIZE{scaled(top->options_.width, dpi), scaled(top->options_.height, dpi)},
      top_window_frame(dpi));
  DWORD style = kStyle | (top->options_.maximized ? WS_MAXIMIZE : 0);
  // The window procedure takes the object from the creation parameter, so the hooks see the
  // creation's own messages (the maximised size among them).
  HWND window =
      CreateWindowExW(0, class_name->c_str(), title.c_str(), style, restored.left, restored.top,
                      restored.right - restored.left, restored.bottom - restored.top, nullptr,
                      nullptr, GetModuleHandleW(nullptr), top.get());
  if (window == nullptr) {
    return Made::error("the window could not be created: " +
                       os::windows_error_text(GetLastError()));
  }

  if (top->options_.visible) {
    if (top->options_.focused) {
      top->focus();
    } else {
      top->show();
    }
  }
  return top;
}

TopWindow::~TopWindow() {
  if (window_ == nullptr) return;
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

SIZE TopWindow::frame_size(int client_width, int client_height) const {
  UINT dpi = window_ != nullptr ? GetDpiForWindow(window_) : 0;
  if (dpi == 0) dpi = kLogicalDpi;
  FrameInsets frame = top_window_frame(dpi);
  return SIZE{frame.left + scaled(client_width, dpi) + frame.right,
              frame.top + scaled(client_height, dpi) + frame.bottom};
}

void TopWindow::show() {
  if (IsWindowVisible(window_)) return;
  // A window maximised while hidden is shown where it already is, at the size it already has.
  ShowWindow(window_, maximize_on_show_ || IsZoomed(window_) ? SW_SHOWMAXIMIZED : SW_SHOW);
  maximize_on_show_ = false;
}

void TopWindow::focus() {
  if (!IsWindowVisible(window_)) {
    show();
  } else if (IsIconic(window_)) {
    ShowWindow(window_, SW_RESTORE);
  }
  BringWindowToTop(window_);
  SetForegroundWindow(window_);
  SetFocus(window_);
  if (options_.on_focus) options_.on_focus();
}

void TopWindow::apply(WindowRequest request) {
  switch (request) {
    case WindowRequest::Maximize:
      // A hidden window stays hidden: one made maximised already is, another is shown maximised
      // when it is shown.
      if (!IsWindowVisible(window_)) {
        if (!IsZoomed(window_)) maximize_on_show_ = true;
      } else {
        ShowWindow(window_, SW_MAXIMIZE);
      }
      break;
    case WindowRequest::Unminimize:
      if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
      break;
    case WindowRequest::Show:
      show();
      break;
    case WindowRequest::Focus:
      focus();
      break;
  }
}

RECT TopWindow::client_bounds() const {
  RECT client{};
  if (window_ != nullptr) GetClientRect(window_, &client);
  return client;
}

bool TopWindow::is_visible() const {
  return IsWindowVisible(window_) != FALSE;
}

void TopWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen == fullscreen_ || window_ == nullptr) return;
  const LONG_PTR shown = IsWindowVisible(window_) ? WS_VISIBLE : 0;
  if (fullscreen) {
    before_fullscreen_.length = sizeof before_fullscreen_;
    GetWindowPlacement(window_, &before_fullscreen_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    fullscreen_ = true;
    SetWindowLongPtrW(window_, GWL_STYLE, WS_POPUP | WS_CLIPCHILDREN | shown);
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    return;
  }
  fullscreen_ = false;
  SetWindowLongPtrW(window_, GWL_STYLE, kStyle | shown);
  SetWindowPlacement(window_, &before_fullscreen_);
  SetWindowPos(window_, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  if (shown != 0) ShowWindow(window_, SW_SHOWMAXIMIZED);
}

void TopWindow::close() {
  // May destroy this object (on_closed): nothing after it.
  DestroyWindow(window_);
}

LRESULT CALLBACK TopWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* creating =
        static_cast<TopWindow*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    creating->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
  }
  auto* top = reinterpret_cast<TopWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (top == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return top->handle_message(message, wparam, lparam);
}

LRESULT TopWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      SIZE minimum = frame_size(options_.min_width, options_.min_height);
      limits->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the same logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE: {
      if (wparam == SIZE_MINIMIZED || !options_.on_resize) break;
      RECT client{};
      GetClientRect(window_, &client);
      options_.on_resize(client);
      return 0;
    }
    case WM_MOVE:
      if (options_.on_moved) options_.on_moved();
      break;
    case WM_SETFOCUS:
      if (options_.on_focus) options_.on_focus();
      return 0;
    case WM_DESTROY: {
      // The hook may destroy this object: it runs last, from the stack.
      HWND window = std::exchange(window_, nullptr);
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      std::function<void()> closed = std::move(options_.on_closed);
      if (closed) closed();
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace cinderhold::shell::webview2
