/*
 * Pure pixel arithmetic that grows a client size or work area into a frame rectangle and shrinks a
 * frame back to its client area.
 */
#include "shell/webview2/window_geometry.h"

#include <algorithm>

namespace cinderhold::shell::webview2 {
namespace {

// Where a span of `length` starts when centred in [start, end), never before `start`.
int centred(LONG start, LONG end, int length) {
  // A 1400 span in [0, 1280) would start at -60; the max holds it at 0.
  return std::max<int>(start, start + (end - start - length) / 2);
}

}  // namespace

int scaled(int logical, UINT dpi) {
  return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

RECT restored_frame(const RECT& work_area, SIZE client, const FrameInsets& frame) {
  int width = frame.left + client.cx + frame.right;
  int height = frame.top + client.cy + frame.bottom;
  int left = centred(work_area.left, work_area.right, width);
  int top = centred(work_area.top, work_area.bottom, height);
  return RECT{left, top, left + width, top + height};
}

RECT maximised_frame(const RECT& work_area, const FrameInsets& frame) {
  // Using frame.top here would push the caption off screen: with insets 8, 31, 8, 8, top is -8 and
  // the client starts at 23.
  return RECT{work_area.left - frame.left, work_area.top - frame.bottom,
              work_area.right + frame.right, work_area.bottom + frame.bottom};
}

RECT client_area(const RECT& frame_rect, const FrameInsets& frame) {
  // Nothing is clamped, so a frame smaller than its insets yields an inverted rectangle.
  return RECT{frame_rect.left + frame.left, frame_rect.top + frame.top,
              frame_rect.right - frame.right, frame_rect.bottom - frame.bottom};
}

}  // namespace cinderhold::shell::webview2
