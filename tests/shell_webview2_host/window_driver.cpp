// Drives launcher windows for window_test.py, which watches them through the X server: reads one
// command a line on stdin, acts on the event-loop thread (requests as the launcher sends them, from
// another thread) and answers one line on stdout with what the system reports.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "shell/webview2/top_window.h"
#include "shell/webview2/ui_thread.h"

namespace cinderhold::shell::webview2 {
namespace {

// Two threads share one Windows object. The main thread creates the UiThread and stays in its
// loop, while a reader thread blocks on stdin and hands the work for each line to that loop, so
// the windows are touched there and not by the reader. Plain commands go through handle(), while
// reveal, bring and close are sent as separate requests. Commands depend on order: "open" has to
// succeed before any that use the splash window, and "hidden" before any that use the game window,
// because the pointers are dereferenced directly.
struct Windows {
  std::unique_ptr<TopWindow> splash;
  std::unique_ptr<TopWindow> game;
  // Written by the resize callback of either window, so it holds the latest report from whichever
  // came last, and stays 0x0 until one arrives.
  RECT last_resize{};
  int closed = 0;
};

// A client rectangle starts at 0,0, so its bottom is already the height.
std::string client_size(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return std::to_string(client.right - client.left) + "x" + std::to_string(client.bottom);
}

// Puts the system's client size beside the size last delivered to on_resize, so a test can tell
// whether the callback kept up with the window.
std::string describe(const char* what, HWND window, const Windows& windows) {
  return std::string(what) + " visible=" + std::to_string(IsWindowVisible(window) ? 1 : 0) +
         " zoomed=" + std::to_string(IsZoomed(window) ? 1 : 0) +
         " minimised=" + std::to_string(IsIconic(window) ? 1 : 0) +
         " client=" + client_size(window) +
         " resized=" + std::to_string(windows.last_resize.right) + "x" +
         std::to_string(windows.last_resize.bottom) +
         " foreground=" + std::to_string(GetForegroundWindow() == window ? 1 : 0);
}

// The callbacks keep references to windows and ui, so both must outlive the window created from
// these options.
TopWindowOptions options(const char* title, bool visible, Windows& windows, UiThread& ui) {
  TopWindowOptions options;
  options.title = title;
  options.visible = visible;
  options.on_resize = [&windows](const RECT& client) { windows.last_resize = client; };
  options.on_closed = [&windows, &ui] {
    // The first closing makes the count 1 and the loop goes on; the second makes it 2 and ends it.
    if (++windows.closed == 2) ui.stop();
  };
  return options;
}

// What the process took from its manifest and resources.
std::string process_facts(HWND window) {
  // Both versions of per-monitor awareness map to this one value, so the answer doesn't tell them
  // apart.
  DPI_AWARENESS awareness = GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext());
  return " per_monitor=" + std::to_string(awareness == DPI_AWARENESS_PER_MONITOR_AWARE ? 1 : 0) +
         " code_page=" + std::to_string(GetACP()) +
         " icon=" + std::to_string(GetClassLongPtrW(window, GCLP_HICON) != 0 ? 1 : 0);
}

std::string handle(const std::string& command, Windows& windows, UiThread& ui) {
  Status failure = Status::ok();
  if (command == "open") {
    windows.splash = TopWindow::create(options("Cinderhold", true, windows, ui), failure);
    if (!windows.splash) return "failed " + failure.message();
    HWND window = windows.splash->handle();
    return describe("opened", window, windows) + process_facts(window);
  }
  if (command == "restore") {
    ShowWindow(windows.splash->handle(), SW_RESTORE);
    return describe("restored", windows.splash->handle(), windows);
  }
  if (command == "shrink") {
    // 300 by 200 is the outer size, frame included, so the reported client area can be smaller.
    // The two zeros are ignored because of SWP_NOMOVE.
    SetWindowPos(windows.splash->handle(), nullptr, 0, 0, 300, 200,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return describe("shrunk", windows.splash->handle(), windows);
  }
  if (command == "size") return describe("size", windows.splash->handle(), windows);
  if (command == "hidden") {
    windows.game = TopWindow::create(options("Cinderhold Game", false, windows, ui), failure);
    if (!windows.game) return "failed " + failure.message();
    return describe("hidden", windows.game->handle(), windows);
  }
  if (command == "game") {
    // "shown" is TopWindow's own view, printed beside the system's "visible" so that the two can
    // be compared.
    return describe("game", windows.game->handle(), windows) +
           " shown=" + std::to_string(windows.game->is_visible() ? 1 : 0);
  }
  if (command == "minimise") {
    ShowWindow(windows.game->handle(), SW_MINIMIZE);
    return describe("minimised", windows.game->handle(), windows) +
           " shown=" + std::to_string(windows.game->is_visible() ? 1 : 0);
  }
  return "unknown " + command;
}

}  // namespace
}  // namespace cinderhold::shell::webview2

int main() {
  using namespace cinderhold::shell::webview2;
  cinderhold::shell::Status failure = cinderhold::shell::Status::ok();
  std::unique_ptr<UiThread> ui = UiThread::create(failure);
  if (!ui) {
    std::printf("failed %s\n", failure.message().c_str());
    return 1;
  }
  // Declared after ui, so it is destroyed first, while the UiThread its callbacks refer to still
  // exists.
  Windows windows;
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // With CRLF input, "open\r" would otherwise match no command.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::optional<std::string> answer;
      if (line == "reveal") {
        // As the launcher reveals the game window: three requests from another thread, in order.
        ui->run([&] { windows.game->apply(cinderhold::shell::WindowRequest::Maximize); });
        ui->run([&] { windows.game->apply(cinderhold::shell::WindowRequest::Show); });
        ui->run([&] { windows.game->apply(cinderhold::shell::WindowRequest::Focus); });
        // Issued after the three requests, and its returned text becomes the answer line.
        answer = ui->call([&] { return describe("revealed", windows.game->handle(), windows); });
      } else if (line == "bring") {
        // As a second start brings the running copy's window to the front.
        ui->run([&] { windows.game->apply(cinderhold::shell::WindowRequest::Unminimize); });
        ui->run([&] { windows.game->apply(cinderhold::shell::WindowRequest::Show); });
        ui->run([&] { windows.game->apply(cinderhold::shell::WindowRequest::Focus); });
        answer = ui->call([&] { return describe("brought", windows.game->handle(), windows); });
      } else if (line == "close") {
        ui->post([&] { windows.splash->close(); });
        ui->post([&] { windows.game->close(); });
        answer = ui->call([&] { return std::string("closing"); });
      } else {
        // Capturing line by reference works because the reader waits here for the answer before
        // reading the next line.
        answer = ui->call([&] { return handle(line, windows, *ui); });
      }
      std::printf("%s\n", answer.value_or("loop ended").c_str());
      // Piped output is buffered, so without the flush the test could wait for an answer still
      // held here.
      std::fflush(stdout);
      // Leaves without another read, which could block on an open stdin and hold up the join
      // below.
      if (line == "close") break;
    }
  });
  // Returns once stop() has run, after both windows closed; the end of stdin alone doesn't end it.
  ui->run_loop();
  // Joining first keeps the reader's last answer ahead of the "closed" line.
  reader.join();
  std::printf("closed %d\n", windows.closed);
  std::fflush(stdout);
  return windows.closed == 2 ? 0 : 1;
}
