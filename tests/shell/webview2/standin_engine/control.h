// The test side of the stand-in engine (the test-only WebView2Loader.dll): what a test reads and
// drives. Reach it with
//   auto control = reinterpret_cast<ControlFn>(GetProcAddress(module, kControlExport))();
// from the same module the launcher's code loaded. Both sides are built by the same toolchain, so
// the standard library types cross the boundary as they are.
//
// Every event a test fires runs on the UI thread (the thread that created the environment): at
// once when called there, otherwise posted to it, the caller waiting until the handlers ran. The
// engine's own work (completion handlers, the steps of a navigation, the scenario's page actions)
// is posted to the UI thread's message queue and runs while that thread pumps messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cinderhold::shell::webview2::standin {

inline constexpr char kControlExport[] = "cinderhold_standin_control";

// What a view's top-level document is.
enum class Document {
  kNone,       // nothing has loaded yet
  kPage,       // what the host answered for the view's source, also an error status's page
  kBlank,      // an empty document: a navigation failed with no answer from the host, and the
               // built-in error page switched off
  kErrorPage,  // the engine's error page: the same with the built-in error page on; also what
               // shows once the page's renderer or the browser process has ended
};

// One controller with its core view, in the order of creation (ids from 0).
struct ViewInfo {
  int id = -1;
  HWND parent = nullptr;
  HWND window = nullptr;  // the view's child window of `parent`; null once closed or destroyed
  bool closed = false;    // Close was called
  bool visible = true;    // IsVisible
  RECT bounds{};
  unsigned char background[4] = {255, 255, 255, 255};  // DefaultBackgroundColor: A, R, G, B
  // The colour the view started with, before any put_DefaultBackgroundColor: the process's
  // WEBVIEW2_DEFAULT_BACKGROUND_COLOR when the controller was made, which wins, else the
  // controller options' DefaultBackgroundColor, else white.
  unsigned char initial_background[4] = {255, 255, 255, 255};
  int environment = -1;  // the environment it was made in (ids from 0, in order of creation)
  std::string source;    // the current document's address; after a failure, the one that failed
  Document document = Document::kNone;
  std::map<std::string, bool> settings;  // every put_* made on its settings
  // "<uri> <context>" (AddWebResourceRequestedFilter) or "<uri> <context> kinds=<n>"
  // (AddWebResourceRequestedFilterWithRequestSourceKinds), numbers in decimal.
  std::vector<std::string> filters;
  std::vector<std::string> document_scripts;  // AddScriptToExecuteOnDocumentCreated, in order
  std::vector<std::string> executed_scripts;  // ExecuteScript, in order
  std::vector<std::string> posted_messages;   // PostWebMessageAsJson / AsString, as given
  int focus_moves = 0;                        // MoveFocus calls
};

// Where a web-resource request comes from, as far as the view's filters tell sources apart.
enum class RequestFrom {
  kPage,              // the top-level document, or an iframe of its origin
  kCrossOriginFrame,  // an iframe of another origin: only filters with source kinds hear it
};

// What the launcher's handlers made of a web-resource request.
struct WebResourceAnswer {
  bool answered = false;  // a response was put
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // the content stream read from its current position to its end
};

// What the launcher's handlers made of a download that is starting.
struct DownloadAnswer {
  bool cancelled = false;  // Cancel: no file and no save dialog
  bool handled = false;    // Handled: no download UI
};

// What the launcher's handlers made of a permission request.
struct PermissionAnswer {
  int state = 0;                 // COREWEBVIEW2_PERMISSION_STATE: 0 the engine's default (a prompt)
  bool saves_in_profile = true;  // whether the engine keeps the answer in the data folder
};

class Control {
 public:
  // Forgets the views, their handlers (releasing the engine's references), the call log and the
  // scenario (the one named by CINDERHOLD_STANDIN_SCENARIO is read again on the next creation).
  virtual void reset() = 0;
  // Replaces the scenario (see scenario.h); "" when it parses, else what is wrong.
  virtual std::string set_scenario(const std::string& text) = 0;

  // Every call the launcher made into the engine, one line each, and every event raised: a line
  // before its handlers run and, for an event with an outcome, one after. For example
  //   ICoreWebView2[0].Navigate("https://game.example/")
  //   event NavigationStarting[0]("https://game.example/", user_initiated=0, redirected=0, kind=2)
  //   ICoreWebView2NavigationStartingEventArgs.put_Cancel(1)
  //   event NavigationStarting[0] -> cancel=1
  virtual std::vector<std::string> calls() = 0;
  virtual std::vector<ViewInfo> views() = 0;
  // Stand-in COM objects alive now (environments, controllers, views, arguments, responses, ...).
  virtual int live_objects() = 0;
  // The launcher's handlers that the engine is running now (completion handlers and event
  // handlers): 0 unless asked from inside one of them.
  virtual int handlers_running() = 0;
  // Mistakes in the ownership of the engine's strings since the last reset: strings handed out
  // through out-parameters that were never freed ("never freed: ..."), strings lent to a
  // completion handler that the launcher freed ("freed by the launcher, ..."). Empty when none.
  virtual std::vector<std::string> string_faults() = 0;
  // Handlers registered on a view for an event ("NavigationStarting", "WebMessageReceived", ...).
  virtual int handler_count(int view, const std::string& event) = 0;

  // Pumps the calling thread's messages until the engine has no work pending (no posted step,
  // no timer), at most `max_ms`; whether it got there. Only on the UI thread.
  virtual bool pump_until_idle(int max_ms) = 0;

  // Events. Each raises the event on view `view` as the engine would and answers what the
  // launcher's handlers decided; a view without such a handler answers the engine's default.
  // Navigation-starting tells the kind NEW_DOCUMENT (a move through the history is a scenario's
  // "back").
  virtual bool fire_navigation_starting(int view, const std::string& uri, bool user_initiated,
                                        bool redirected) = 0;  // -> cancelled
  virtual bool fire_frame_navigation_starting(int view, const std::string& uri) = 0;  // cancelled
  virtual void fire_web_message(int view, const std::string& source, const std::string& json) = 0;
  // Raised only when one of the view's filters covers the address (the resource's kind taken
  // from its extension) and hears requests from `from`; waits (pumping messages) for a deferral
  // the handler took, at most 10 s.
  virtual WebResourceAnswer fire_web_resource_requested(int view, const std::string& uri,
                                                        const std::string& method,
                                                        RequestFrom from = RequestFrom::kPage) = 0;
  // A failure other than a cancellation replaces the document first, as a failed navigation does
  // (Document). `http_status` is the status of the host's answer (0: none came), which the event's
  // arguments give through ICoreWebView2NavigationCompletedEventArgs2.
  virtual void fire_navigation_completed(int view, bool success, int web_error_status,
                                         int http_status = 0) = 0;
  // The browser process's end (kind 0) is raised, as the engine does, on every open view; then
  // its environments raise BrowserProcessExited (kind failed). An ended renderer (kind 1) or
  // browser process takes the page with it (Document::kErrorPage; its scripted actions run no
  // more) until the page is loaded again. An unresponsive renderer (kind 2) is reported again for
  // as long as it lasts: each call is one report, and nothing about the view changes.
  virtual void fire_process_failed(int view, int kind) = 0;
  virtual bool fire_new_window_requested(int view, const std::string& uri,
                                         bool user_initiated) = 0;  // -> handled
  // An element of the page entered fullscreen (the engine then fills the view with it) or left it
  // (Escape, or the page).
  virtual void fire_full_screen_element_changed(int view, bool contains) = 0;
  // A download of `uri` starting in the view (a navigation that became one, or the page's own).
  virtual DownloadAnswer fire_download_starting(int view, const std::string& uri) = 0;
  // A request of permission `kind` (COREWEBVIEW2_PERMISSION_KIND) from the document of origin
  // `uri`.
  virtual PermissionAnswer fire_permission_requested(int view, const std::string& uri, int kind,
                                                     bool user_initiated) = 0;

 protected:
  ~Control() = default;
};

using ControlFn = Control* (*)();

}  // namespace cinderhold::shell::webview2::standin
