// Where a launcher window goes on its monitor, as arithmetic on physical pixels: the monitor's work
// area, the window's DPI and the frame that the window's style adds around its client area. No
// system calls: the top-level window asks the system for these inputs and places itself with the
// answers.
#pragma once

#include <windows.h>

namespace cinderhold::shell::webview2 {

// What the frame adds around the client area on each side, the caption included at the top: the
// margins that AdjustWindowRectExForDpi puts around a client rectangle at the window's DPI.
struct FrameInsets {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// A length in logical pixels (96 per inch) at `dpi`, rounded to the nearest pixel.
int scaled(int logical, UINT dpi);

// The restored frame of a window whose client area measures `client`: centred in the work area,
// and starting at the work area's left or top edge when it is wider or taller than the work area.
RECT restored_frame(const RECT& work_area, SIZE client, const FrameInsets& frame);

// The frame of a captioned, resizable window maximised on a monitor with that work area, placed as
// the system maximises it: the sizing border overhangs the work area on every side (at the top as
// thick as at the bottom), so the caption and the client area fill the work area.
RECT maximised_frame(const RECT& work_area, const FrameInsets& frame);

// The client area of a frame at `frame_rect`, in the same coordinates.
RECT client_area(const RECT& frame_rect, const FrameInsets& frame);

}  // namespace cinderhold::shell::webview2
