// The per-window record that the backend's units share, and what one unit reaches of another:
// the signal handlers it connects and the helpers several of them use. Internal to the backend.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/core.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/map_watch.h"
#include "shell/local_pages.h"
#include "shell/window_settings.h"

namespace cinderhold::shell::gtk {

class GtkShell;

// The embedded pages' scheme, which the web context serves.
inline constexpr const char* kScheme = kLocalPagesScheme.data();

inline std::string_view text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

// One launcher window: its GTK window and its web view, beside what every engine records.
struct LauncherWindow : WindowRecord {
  GtkShell* shell = nullptr;
  GtkWindow* window = nullptr;    // held by GTK's list of toplevels until destroyed
  WebKitWebView* view = nullptr;  // held by the window
  // Our own reference: the view outlives the window's destruction until its handlers are gone.
  GObjectPtr<WebKitWebView> view_reference;
  GObjectPtr<WebKitUserContentManager> content_manager;
  // Asked to show and not on screen yet.
  std::unique_ptr<MapWatch> map_watch;
};

// GObject signal handlers: short functions that find their window through the user data.

// The view's navigation decisions, new-window requests and downloads (navigation.cpp), connected to
// the view and its content manager by view.cpp.
struct NavigationCallbacks {
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  static void navigation_refused(WebKitUserContentManager*, JSCValue* message, gpointer data);
  // Connected to the network session by engine.cpp, with the shell as its data.
  static void download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data);
};

// The page's bridge calls (bridge.cpp), connected to the content manager by view.cpp.
struct BridgeCallbacks {
  static gboolean bridge_message(WebKitUserContentManager*, JSCValue* message,
                                 WebKitScriptMessageReply* reply, gpointer data);
};

// Requests for the launcher's scheme (content.cpp), registered on the web context by engine.cpp.
struct ContentCallbacks {
  static void content_request(WebKitURISchemeRequest* request, gpointer data);
};

// A navigation that reached the engine without being decided (one that a frame of another
// origin started for the view) and then failed: it is no failure of the view's page but a
// departure, which the navigation hook decides now, since no response will. In navigation.cpp.
bool is_failed_departure(LauncherWindow& window, const char* address);

// Turns on one of the engine's feature switches by its identifier; false when the engine has none
// of that name. In engine.cpp.
bool enable_feature(WebKitSettings* settings, std::string_view identifier);

// Gives the windows the application icons compiled into the executable. In window.cpp.
void add_window_icons();

}  // namespace cinderhold::shell::gtk
