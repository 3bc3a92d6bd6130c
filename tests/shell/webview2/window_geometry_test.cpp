// Where a launcher window goes on its monitor: the restored frame centred in the monitor's work
// area at the monitor's DPI, and the maximised frame as the system places it, on the primary
// monitor and on others (to its right, above and to its left, with a taskbar at a side). Then the
// window itself, made hidden and maximised on the monitor it was given or, when that monitor is
// gone, on the primary one.
#include "shell/webview2/window_geometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "shell/webview2/top_window.h"

// RECTs in failure messages as {left, top, right, bottom} (found by argument lookup, so beside
// RECT in the global namespace).
void PrintTo(const RECT& rect, std::ostream* out) {
  *out << "{" << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom << "}";
}

namespace cinderhold::shell::webview2 {
namespace {

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(WindowGeometry, LogicalLengthsScaleToTheNearestPixel) {
  struct Case {
    int logical;
    UINT dpi;
    int physical;
  };
  for (const Case& c :
       {Case{1280, 96, 1280}, Case{1280, 120, 1600}, Case{800, 144, 1200}, Case{960, 120, 1200},
        Case{600, 120, 750}, Case{1280, 168, 2240}, Case{1001, 120, 1251}, Case{1002, 120, 1253}}) {
    EXPECT_EQ(scaled(c.logical, c.dpi), c.physical) << c.logical << " at " << c.dpi;
  }
}

TEST(WindowGeometry, RestoredAndMaximisedFramesOnEachMonitor) {
  struct Case {
    const char* monitor;
    RECT work_area;
    UINT dpi;
    FrameInsets frame;
    RECT restored;
    RECT maximised;
    RECT maximised_client;
  };
  const Case cases[] = {
      // 100 %, the taskbar along the bottom.
      {"primary",
       {0, 0, 1920, 1040},
       96,
       {8, 31, 8, 8},
       {312, 100, 1608, 939},
       {-8, -8, 1928, 1048},
       {0, 23, 1920, 1040}},
      // 150 % on a second monitor to the right of the primary.
      {"right of the primary",
       {1920, 0, 4480, 1400},
       144,
       {11, 45, 11, 11},
       {2229, 72, 4171, 1328},
       {1909, -11, 4491, 1411},
       {1920, 34, 4480, 1400}},
      // Narrower than the restored frame, which starts at the work area's left edge.
      {"above and left of the primary",
       {-1280, -200, 0, 824},
       96,
       {8, 31, 8, 8},
       {-1280, -108, 16, 731},
       {-1288, -208, 8, 832},
       {-1280, -177, 0, 824}},
      // The taskbar at the left: centred in what is left.
      {"taskbar at the left",
       {48, 0, 1920, 1080},
       96,
       {8, 31, 8, 8},
       {336, 120, 1632, 959},
       {40, -8, 1928, 1088},
       {48, 23, 1920, 1080}},
      // 125 % on a small screen: larger than the work area both ways.
      {"small screen",
       {0, 0, 1366, 728},
       120,
       {10, 40, 10, 10},
       {0, 0, 1620, 1050},
       {-10, -10, 1376, 738},
       {0, 30, 1366, 728}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.monitor);
    SIZE client{scaled(1280, c.dpi), scaled(800, c.dpi)};
    RECT restored = restored_frame(c.work_area, client, c.frame);
    EXPECT_PRED2(same, restored, c.restored);
    RECT restored_client = client_area(restored, c.frame);
    EXPECT_EQ(restored_client.right - restored_client.left, client.cx);
    EXPECT_EQ(restored_client.bottom - restored_client.top, client.cy);
    RECT maximised = maximised_frame(c.work_area, c.frame);
    EXPECT_PRED2(same, maximised, c.maximised);
    EXPECT_PRED2(same, client_area(maximised, c.frame), c.maximised_client);
  }
}

TEST(TopWindow, AHiddenMaximisedWindowIsPlacedOnItsMonitorOrElseOnThePrimary) {
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(primary, &info));
  struct Case {
    const char* asked;
    HMONITOR monitor;
  };
  // A handle that names no monitor stands for one unplugged since it was read.
  for (const Case& c : {Case{"the primary", primary}, Case{"none", nullptr},
                        Case{"a monitor that is gone", reinterpret_cast<HMONITOR>(0x7ff0)}}) {
    SCOPED_TRACE(c.asked);
    TopWindowOptions options;
    options.title = "Cinderhold Geometry";
    options.visible = false;
    options.monitor = c.monitor;
    base::Result<std::unique_ptr<TopWindow>> made = TopWindow::create(std::move(options));
    ASSERT_TRUE(made) << made.message();
    std::unique_ptr<TopWindow> window = std::move(made).value();
    HWND handle = window->handle();
    EXPECT_FALSE(IsWindowVisible(handle));
    EXPECT_TRUE(IsZoomed(handle));
    EXPECT_EQ(MonitorFromWindow(handle, MONITOR_DEFAULTTONULL), primary);

    UINT dpi = GetDpiForWindow(handle);
    FrameInsets frame = top_window_frame(dpi);
    RECT frame_rect{};
    GetWindowRect(handle, &frame_rect);
    EXPECT_PRED2(same, frame_rect, maximised_frame(info.rcWork, frame));
    RECT client = window->client_bounds();
    RECT expected_client = client_area(maximised_frame(info.rcWork, frame), frame);
    EXPECT_EQ(client.right, expected_client.right - expected_client.left);
    EXPECT_EQ(client.bottom, expected_client.bottom - expected_client.top);

    // The placement is in workspace coordinates, which start at the primary work area's corner.
    RECT restored = restored_frame(info.rcWork, SIZE{scaled(1280, dpi), scaled(800, dpi)}, frame);
    OffsetRect(&restored, info.rcMonitor.left - info.rcWork.left,
               info.rcMonitor.top - info.rcWork.top);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ASSERT_TRUE(GetWindowPlacement(handle, &placement));
    EXPECT_PRED2(same, placement.rcNormalPosition, restored);
  }
}

}  // namespace
}  // namespace cinderhold::shell::webview2
