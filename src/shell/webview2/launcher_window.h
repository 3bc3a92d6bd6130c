// The record of one launcher window, which the WebView2 backend's units share, and the engine's
// events on its view that the navigation, content and bridge units handle, with the content unit's
// request filter; configure_view (view.cpp) registers them with the view's own events.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/core.h"
#include "shell/webview2/com.h"
#include "shell/webview2/engine_interfaces.h"
#include "shell/webview2/engine_recovery.h"
#include "shell/webview2/top_window.h"
#include "shell/window_settings.h"

namespace cinderhold::shell::webview2 {

class WebView2Shell;

// One launcher window: its frame and its engine view, beside what every engine records.
struct LauncherWindow : WindowRecord {
  std::uint64_t id = 0;
  std::unique_ptr<TopWindow> frame;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  Rgba background;
  bool focused = true;
  std::string engine_arguments;
  // A navigation of the view has ended once: scripts may run in its document.
  bool document_ready = false;
  std::vector<std::string> pending_scripts;
  // The environment the view was made in, and which of the shell's it is: the view is served
  // from it (its web-resource responses) while the shell makes another.
  ComPtr<ICoreWebView2Environment> environment;
  std::uint64_t environment_generation = 0;
  // Attempts to make the view's controller since it last had one.
  int controller_attempts = 0;
  // A renderer that has stopped responding, until it answers again or is given up on.
  UnresponsivePage unresponsive;
  // Navigations of the main frame that were let through, by the engine's id, with their address;
  // and those the shell cancelled, whose completion reports nothing.
  std::map<UINT64, std::string> navigations;
  std::set<UINT64> refused;
  // Of those let through: the ones whose document has begun to show (the engine's content-loading),
  // with whether it is the engine's error page; and the ones that became a download.
  std::map<UINT64, bool> committed;
  std::set<UINT64> downloads;
  // Where a view being made navigates first: the start address, or, for a view made again after
  // the engine's browser process ended, the page the old view showed.
  std::string first_address;
  // The address of the document the view shows, kept as its loads end: a view whose browser
  // process has ended may no longer tell its source.
  std::string shown_address;
};

struct NavigationEvents {
  static HRESULT navigation_starting(WebView2Shell& shell, LauncherWindow& window,
                                     ICoreWebView2NavigationStartingEventArgs* args);
  static HRESULT frame_navigation_starting(LauncherWindow& window,
                                           ICoreWebView2NavigationStartingEventArgs* args);
  static HRESULT new_window_requested(LauncherWindow& window,
                                      ICoreWebView2NewWindowRequestedEventArgs* args);
};

struct ContentEvents {
  static HRESULT add_filter(LauncherWindow& window);
  static HRESULT web_resource_requested(WebView2Shell& shell, LauncherWindow& window,
                                        ICoreWebView2WebResourceRequestedEventArgs* args);
};

struct BridgeEvents {
  static HRESULT web_message_received(WebView2Shell& shell, LauncherWindow& window,
                                      ICoreWebView2WebMessageReceivedEventArgs* args);
};

}  // namespace cinderhold::shell::webview2
