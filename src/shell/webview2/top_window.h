// One launcher top-level window on Windows: the frame that holds a web view. Sizes are logical
// pixels (96 per inch), scaled by the DPI of the window's monitor; the restored and minimum sizes
// are those of the client area, which the web view fills. A window to be maximised is maximised
// from its creation, even while it stays hidden, so a page loaded in it lays out at the size it is
// shown at. The window paints its background colour itself from its first frame, before the web
// view has drawn anything. Loop thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/shell.h"
#include "shell/webview2/window_geometry.h"
#include "shell/window_settings.h"

namespace cinderhold::shell::webview2 {

struct TopWindowOptions {
  std::string title;
  int width = 1280;
  int height = 800;
  int min_width = 960;
  int min_height = 600;
  bool maximized = true;
  bool visible = true;
  bool focused = true;
  Rgba background;
  // The monitor to open on; null (or a monitor no longer there) means the primary one.
  HMONITOR monitor = nullptr;
  // The client area's new bounds, in physical pixels (not while minimised). The hooks may already
  // run inside TopWindow::create(), before the caller holds the window.
  std::function<void(const RECT& client)> on_resize;
  // The window has received the keyboard focus: the place to hand it on to the web view.
  std::function<void()> on_focus;
  // The window has moved on the screen: the web view places its pop-ups (lists, the input
  // method's window) from where its window was.
  std::function<void()> on_moved;
  // The window is being destroyed, by the user or by close(); its handle is still valid. The hook
  // may destroy the TopWindow object.
  std::function<void()> on_closed;
};

// The options of a launcher window from the shell's settings; the hooks stay empty.
TopWindowOptions top_window_options(const WindowSettings& settings);

// The frame around a launcher window's client area at `dpi`.
FrameInsets top_window_frame(UINT dpi);

class TopWindow {
 public:
  // Builds the window on the asked monitor: maximised if asked, and shown (focused if asked)
  // unless it is to stay hidden, in which case nothing is mapped until the Show (or Focus)
  // request. A hidden window that is to be maximised already has its maximised size and place;
  // its restored size is centred on the same monitor.
  static base::Result<std::unique_ptr<TopWindow>> create(TopWindowOptions options);
  ~TopWindow();
  TopWindow(const TopWindow&) = delete;
  TopWindow& operator=(const TopWindow&) = delete;

  HWND handle() const { return window_; }
  // The client area in physical pixels: the bounds of a web view made after the window.
  RECT client_bounds() const;
  // Maximize, Unminimize, Show and Focus with the GTK backend's meaning: a hidden window that is
  // asked to maximise stays hidden and is shown maximised; Focus shows, raises and activates it.
  void apply(WindowRequest request);
  // Shown, whether minimised or not.
  bool is_visible() const;
  // Fills the monitor the window is on, without its frame; leaving that, the window has its frame
  // again, its restored placement as before, and is maximised.
  void set_fullscreen(bool fullscreen);
  bool is_fullscreen() const { return fullscreen_; }
  // Destroys the window now; on_closed runs before this returns (and may destroy this object).
  void close();

 private:
  explicit TopWindow(TopWindowOptions options);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  SIZE frame_size(int client_width, int client_height) const;
  void show();
  void focus();

  TopWindowOptions options_;
  HBRUSH brush_ = nullptr;
  HWND window_ = nullptr;
  bool maximize_on_show_ = false;
  bool fullscreen_ = false;
  // Where the window was before it filled its monitor.
  WINDOWPLACEMENT before_fullscreen_{};
};

}  // namespace cinderhold::shell::webview2
