// Drives launcher windows for window_test.py, which watches them through the X server: reads one
// command a line on stdin, acts on the event-loop thread (requests as the launcher sends them, from
// another thread) and answers one line on stdout with what the system reports.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/webview2/top_window.h"
#include "shell/webview2/ui_thread.h"

namespace cinderhold::shell::webview2 {
namespace {

struct Windows {
  std::unique_ptr<TopWindow> splash;
  std::unique_ptr<TopWindow> game;
  // Each window's on_resize bounds, in order.
  std::vector<RECT> splash_resizes;
  std::vector<RECT> game_resizes;
  int closed = 0;
};

std::string size_text(const RECT& rect) {
  return std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top);
}

std::string place_text(const RECT& rect) {
  return size_text(rect) + "+" + std::to_string(rect.left) + "+" + std::to_string(rect.top);
}

std::string client_size(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return size_text(client);
}

// The sizes the resize hook was given, in order, comma-separated.
std::string sizes_text(const std::vector<RECT>& resizes) {
  std::string text;
  for (const RECT& client : resizes) text += (text.empty() ? "" : ",") + size_text(client);
  return text.empty() ? "none" : text;
}

std::string describe(const char* what, HWND window, const std::vector<RECT>& resizes) {
  return std::string(what) + " visible=" + std::to_string(IsWindowVisible(window) ? 1 : 0) +
         " zoomed=" + std::to_string(IsZoomed(window) ? 1 : 0) +
         " minimised=" + std::to_string(IsIconic(window) ? 1 : 0) +
         " client=" + client_size(window) +
         " resized=" + (resizes.empty() ? std::string("none") : size_text(resizes.back())) +
         " resizes=" + sizes_text(resizes) +
         " foreground=" + std::to_string(GetForegroundWindow() == window ? 1 : 0);
}

// Where the window is against its monitor: the monitor's work area, the frame and client area of
// a window maximised on it as the system places one, the window's own frame and client area (the
// client's top on the screen) and its restored placement (workspace coordinates, the screen's
// while the work area starts at the screen's corner).
std::string placement(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  FrameInsets frame = top_window_frame(GetDpiForWindow(window));
  RECT maximised = maximised_frame(monitor.rcWork, frame);
  RECT frame_rect{};
  GetWindowRect(window, &frame_rect);
  POINT client_origin{0, 0};
  ClientToScreen(window, &client_origin);
  WINDOWPLACEMENT restored{};
  restored.length = sizeof restored;
  GetWindowPlacement(window, &restored);
  return " work=" + place_text(monitor.rcWork) + " maximised_frame=" + place_text(maximised) +
         " maximised_client=" + size_text(client_area(maximised, frame)) +
         " frame=" + place_text(frame_rect) + " client_top=" + std::to_string(client_origin.y) +
         " restored=" + place_text(restored.rcNormalPosition) +
         " restored_client=" + size_text(client_area(restored.rcNormalPosition, frame));
}

TopWindowOptions options(const char* title, bool visible, std::vector<RECT>& resizes,
                         Windows& windows, UiThread& ui) {
  TopWindowOptions options;
  options.title = title;
  options.visible = visible;
  options.on_resize = [&resizes](const RECT& client) { resizes.push_back(client); };
  options.on_closed = [&windows, &ui] {
    if (++windows.closed == 2) ui.stop();
  };
  return options;
}

// What the process took from its manifest and resources.
std::string process_facts(HWND window) {
  DPI_AWARENESS awareness = GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext());
  return " per_monitor=" + std::to_string(awareness == DPI_AWARENESS_PER_MONITOR_AWARE ? 1 : 0) +
         " code_page=" + std::to_string(GetACP()) +
         " icon=" + std::to_string(GetClassLongPtrW(window, GCLP_HICON) != 0 ? 1 : 0);
}

std::string handle(const std::string& command, Windows& windows, UiThread& ui) {
  if (command == "open") {
    auto made = TopWindow::create(options("Cinderhold", true, windows.splash_resizes, windows, ui));
    if (!made) return "failed " + made.message();
    windows.splash = std::move(made).value();
    HWND window = windows.splash->handle();
    return describe("opened", window, windows.splash_resizes) + placement(window) +
           process_facts(window);
  }
  if (command == "restore") {
    ShowWindow(windows.splash->handle(), SW_RESTORE);
    return describe("restored", windows.splash->handle(), windows.splash_resizes);
  }
  if (command == "shrink") {
    SetWindowPos(windows.splash->handle(), nullptr, 0, 0, 300, 200,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return describe("shrunk", windows.splash->handle(), windows.splash_resizes);
  }
  if (command == "size") return describe("size", windows.splash->handle(), windows.splash_resizes);
  if (command == "hidden") {
    // On the splash window's monitor, as the launcher opens its game window.
    TopWindowOptions hidden = options("Cinderhold Game", false, windows.game_resizes, windows, ui);
    hidden.monitor = MonitorFromWindow(windows.splash->handle(), MONITOR_DEFAULTTONULL);
    auto made = TopWindow::create(std::move(hidden));
    if (!made) return "failed " + made.message();
    windows.game = std::move(made).value();
    HWND window = windows.game->handle();
    return describe("hidden", window, windows.game_resizes) + placement(window) +
           " bounds=" + size_text(windows.game->client_bounds());
  }
  if (command == "game") {
    HWND window = windows.game->handle();
    return describe("game", window, windows.game_resizes) + placement(window) +
           " shown=" + std::to_string(windows.game->is_visible() ? 1 : 0);
  }
  if (command == "minimise") {
    ShowWindow(windows.game->handle(), SW_MINIMIZE);
    return describe("minimised", windows.game->handle(), windows.game_resizes) +
           " shown=" + std::to_string(windows.game->is_visible() ? 1 : 0);
  }
  return "unknown " + command;
}

}  // namespace
}  // namespace cinderhold::shell::webview2

int main() {
  using namespace cinderhold::shell::webview2;
  auto made = UiThread::create();
  if (!made) {
    std::printf("failed %s\n", made.message().c_str());
    return 1;
  }
  std::unique_ptr<UiThread> ui = std::move(made).value();
  Windows windows;
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::optional<std::string> answer;
      if (line == "reveal") {
        // As the launcher reveals the game window: three requests from another thread, in order.
        // Between tasks the loop handles other messages, the X window manager's among them, so
        // what the requests themselves did is read inside them: the sizes they gave the resize
        // hook, and the window as the Show request left it.
        std::vector<RECT> brought;
        std::string shown;
        for (auto request :
             {cinderhold::shell::WindowRequest::Maximize, cinderhold::shell::WindowRequest::Show,
              cinderhold::shell::WindowRequest::Focus}) {
          ui->run([&, request] {
            std::size_t before = windows.game_resizes.size();
            windows.game->apply(request);
            brought.insert(brought.end(), windows.game_resizes.begin() + before,
                           windows.game_resizes.end());
            if (request == cinderhold::shell::WindowRequest::Show) {
              HWND window = windows.game->handle();
              RECT frame{};
              GetWindowRect(window, &frame);
              WINDOWPLACEMENT restored{};
              restored.length = sizeof restored;
              GetWindowPlacement(window, &restored);
              shown = " shown_client=" + client_size(window) + " shown_frame=" + place_text(frame) +
                      " shown_restored=" + place_text(restored.rcNormalPosition);
            }
          });
        }
        answer = ui->call([&] {
          return describe("revealed", windows.game->handle(), windows.game_resizes) + shown +
                 " brought=" + sizes_text(brought);
        });
      } else if (line == "bring") {
        // As a second start brings the running copy's window to the front.
        ui->run([&] { windows.game->apply(cinderhold::shell::WindowRequest::Unminimize); });
        ui->run([&] { windows.game->apply(cinderhold::shell::WindowRequest::Show); });
        ui->run([&] { windows.game->apply(cinderhold::shell::WindowRequest::Focus); });
        answer = ui->call(
            [&] { return describe("brought", windows.game->handle(), windows.game_resizes); });
      } else if (line == "close") {
        ui->post([&] { windows.splash->close(); });
        ui->post([&] { windows.game->close(); });
        answer = ui->call([&] { return std::string("closing"); });
      } else {
        answer = ui->call([&] { return handle(line, windows, *ui); });
      }
      std::printf("%s\n", answer.value_or("loop ended").c_str());
      std::fflush(stdout);
      if (line == "close") break;
    }
  });
  ui->run_loop();
  reader.join();
  std::printf("closed %d\n", windows.closed);
  std::fflush(stdout);
  return windows.closed == 2 ? 0 : 1;
}
