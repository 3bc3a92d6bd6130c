// How a launcher window is built: one top-level window holding one web view.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cinderhold::shell {

class App;

enum class PageLoad { Started, Finished };

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// Called before each top-level navigation of the view (including redirects); answers whether it
// may go on. Where the engine lets the shell tell the view's own navigations from its frames',
// the hook runs before the request is sent; otherwise when the response arrives.
using NavigationHook = std::function<bool(const std::string& address)>;
// Called before a navigation of any frame of the view (iframes included) sends its request;
// false cancels it silently.
using FrameNavigationFilter = std::function<bool(const std::string& address)>;
// Called when the page asks for a new window; the window is refused whatever the hook does.
using NewWindowHook = std::function<void(const std::string& address)>;
// Called at each stage of each page load with the loaded page's address.
using PageLoadHook = std::function<void(App& app, const std::string& address, PageLoad stage)>;
// A load of the view's own page that failed (not a frame's, not one the launcher refused), or
// that the host answered with an error status.
struct LoadFailure {
  std::string address;
  // The engine's reason, for the stderr line.
  std::string reason;
  // The HTTP status (400 to 599) when the host answered with an error; the view then shows the
  // host's answer. 0 when no answer came.
  int http_status = 0;
  // The host or a proxy asked for credentials that were not given: it did answer.
  bool credentials_required = false;
  // Whether the view shows a page of its own: false when no page has loaded yet, none since its
  // process ended, or the engine left a blank page after the failure. The engine's error page
  // never shows.
  bool page_shown = false;
};
using LoadFailedHook = std::function<void(App& app, const LoadFailure& failure)>;
// Called when the process behind the view's page has ended (a crash, the memory limit); answers
// whether the shell loads the page again. Without a hook the shell loads it again itself, and
// closes the window when it ends again within a minute of that (shell::ProcessEnds).
using ProcessEndedHook = std::function<bool(App& app, const std::string& reason)>;
// Called when the view would download `address` (an answer meant to be saved, or a download the
// page starts): the shell has already cancelled it, so nothing reaches the disk and the engine
// shows no download UI; the hook decides where the address goes instead.
using DownloadHook = std::function<void(const std::string& address)>;
// Called once after the window has closed, on the event-loop thread.
using ClosedHook = std::function<void(App& app)>;

struct WindowSettings {
  std::string label;
  std::string title;
  // An absolute address, or, when `local_start` is set, a page of the embedded content such as
  // "index.html".
  std::string start_address;
  bool local_start = false;
  int width = 1280;
  int height = 800;
  int min_width = 960;
  int min_height = 600;
  bool maximized = true;
  bool visible = true;
  bool focused = true;
  Rgba background;
  // Extra command-line arguments for engines that take them; ignored by engines that do not.
  std::string_view engine_arguments;
  NavigationHook on_navigation;              // empty: every navigation proceeds
  FrameNavigationFilter may_navigate_frame;  // empty: every frame's navigation proceeds
  NewWindowHook on_new_window;               // empty: new windows are refused silently
  PageLoadHook on_page_load;                 // empty: nothing happens
  LoadFailedHook on_load_failed;             // empty: the engine shows its own error page
  ProcessEndedHook on_process_ended;         // empty: the page is loaded again, where it was
  DownloadHook on_download;                  // empty: downloads are cancelled and go nowhere
  ClosedHook on_closed;                      // empty: nothing happens
};

}  // namespace cinderhold::shell
