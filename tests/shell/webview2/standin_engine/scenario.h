// The stand-in engine's script: what it answers and what "the pages" do once they have loaded.
//
// One directive a line; blank lines and lines starting with '#' are ignored:
//   environment missing              the loader answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
//                                    also when asked for the runtime's version
//   runtime version <version>        the installed runtime's version (131.0.2903.40 unless given)
//   environment fail <hresult> [times <n>]
//                                    the environment's creation completes with this error: every
//                                    attempt, or the first <n> (counted from the last reset; then
//                                    it succeeds). A data folder still held by another process's
//                                    browser answers 0x800700AA (in use) here.
//   controller fail <hresult> [times <n>]
//                                    a controller's creation completes with this error: every
//                                    one, or the first <n> (then they succeed)
//   controller closed                the user closes the top-level window while a controller is
//                                    being made for it: the creation then fails, as for any
//                                    parent window that has gone
//   controller fail <hresult> in-environment <id>
//                                    every controller asked of environment <id> (from 0, in order
//                                    of creation) fails with this error, those of other
//                                    environments succeed: an environment whose runtime version an
//                                    update has removed
//   runtime before-22                an older runtime: views answer no ICoreWebView2_22 and so
//                                    offer only the plain AddWebResourceRequestedFilter (the same
//                                    as "runtime lacks ICoreWebView2_22")
//   runtime lacks <interface>        an older runtime without this interface, whose objects answer
//                                    E_NOINTERFACE when asked for it: ICoreWebView2_22,
//                                    ICoreWebView2Environment5 (no BrowserProcessExited, nor any
//                                    later environment interface; each environment's browser
//                                    process is then a real one, whose id the views answer and
//                                    which ends, from the message loop, once the last view made
//                                    from it is closed), ICoreWebView2Environment10 (no
//                                    controller options), ICoreWebView2ControllerOptions3
//                                    (options without DefaultBackgroundColor),
//                                    ICoreWebView2Settings5 (settings without IsPinchZoomEnabled,
//                                    nor ICoreWebView2Settings6's IsSwipeNavigationEnabled) or
//                                    ICoreWebView2NavigationStartingEventArgs3 (navigation-starting
//                                    without the navigation's kind)
//   on-environment <n> request <view> <address>
//                                    when the <n>th environment creation (from 1, counted from the
//                                    last reset) is asked for, view <view> requests <address>
//                                    (web-resource-requested), raised before that creation
//                                    completes
//   load-fail <prefix> <status>      navigations to addresses starting with <prefix> that no
//                                    web-resource handler answers fail with this web error status;
//                                    the view then shows an empty document (the engine's error
//                                    page where that is on), or, for 17 and 18 (credentials asked
//                                    for), the host's answer (Document in control.h)
//   load-answer <prefix> <http status>
//                                    the host answers navigations to addresses starting with
//                                    <prefix> (that no web-resource handler answers) with this
//                                    status: 400 and above complete with IsSuccess false, web error
//                                    status 0 and the status in HttpStatusCode, the host's answer
//                                    shown. Other navigations the network answers with 200.
//   load-stop <prefix>               the page of navigations to addresses starting with <prefix>
//                                    calls window.stop() while it loads: its document shows
//                                    (content-loading), and the navigation completes with
//                                    IsSuccess false, CONNECTION_ABORTED and the answer's 200
//   load-download <prefix>           the host's answer to navigations to addresses starting with
//                                    <prefix> is meant to be saved: download-starting is raised
//                                    for the address, the view keeps the document it had, and
//                                    the navigation completes with IsSuccess false,
//                                    CONNECTION_ABORTED and the answer's 200
//   runtime before-http-status       an older runtime: navigation-completed's arguments answer no
//                                    ICoreWebView2NavigationCompletedEventArgs2 (no HttpStatusCode)
//   script-result <json> <text>      ExecuteScript of a script containing <text> answers <json>
//   on-load <prefix> [after <ms>] [once] <action>
//                                    once a document whose address starts with <prefix> has loaded,
//                                    (after <ms> milliseconds) the page does <action>; with "once"
//                                    only the first time, in all the processes that read this
//                                    scenario's file (a restarted launcher among them):
//     post <json>                    posts this web message; "@KEY@" in it becomes the invoke key
//                                    found in the view's document-creation scripts
//     navigate <address>             starts a navigation of its own (user-initiated)
//     frame-navigate <address>       an iframe starts a navigation
//     new-window <address>           asks for a new window (user-initiated)
//     request <address>              requests a sub-resource (web-resource-requested)
//     process-failed <kind>          the engine reports a failed process of this kind (kind 0,
//                                    the browser process, on every open view, and then
//                                    BrowserProcessExited, kind failed, on their environments)
// Outside the scenario, an environment's browser process also ends when the last view made from
// it is closed: BrowserProcessExited (kind normal) follows from the message loop.
//     close                          the user closes the view's top-level window
//     back                           the page (history.back()), or the user with the mouse's back
//                                    button, goes back to the view's history entry before the
//                                    current one: a navigation whose navigation-starting tells
//                                    the kind BACK_OR_FORWARD (user-initiated); nothing when the
//                                    current entry is the first
// Each view keeps a session history of the documents its top-level navigations committed (a
// failed one too; not a cancelled one nor one that became a download): Navigate() and a page's
// "navigate" add an entry after the current one (dropping any after it), location.replace (an
// ExecuteScript) takes the current entry's place, Reload() keeps the entry; their
// navigation-starting tells the kinds NEW_DOCUMENT, NEW_DOCUMENT and RELOAD. Frames have none.
// Numbers are decimal or 0x-prefixed hexadecimal. For example, a splash page that reports its
// intro started once loaded and over 4050 ms later, and asks for its style sheet (the messages'
// shape is the bridge's):
//   on-load https://app.internal/index.html post {"cmd":"intro_started","key":"@KEY@"}
//   on-load https://app.internal/index.html after 4050 post {"cmd":"intro_finished","key":"@KEY@"}
//   on-load https://app.internal/index.html request splash.css
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cinderhold::shell::webview2::standin {

struct PageAction {
  std::string prefix;  // of the loaded document's address
  int delay_ms = 0;
  std::string action;    // "post", "navigate", ...
  std::string argument;  // the rest of the line
  bool once = false;
  int line = 0;  // the directive's line in the scenario
};

struct LoadAnswer {
  std::string prefix;
  int http_status = 0;
};

struct ScriptResult {
  std::string contains;
  std::string json;
};

struct LoadFailure {
  std::string prefix;
  int web_error_status = 0;
};

// A request that a view makes while an environment is being made.
struct EnvironmentRequest {
  int attempt = 0;  // the environment creation, from 1
  int view = 0;
  std::string address;
};

struct Scenario {
  bool environment_missing = false;
  long environment_error = 0;    // S_OK: created
  int environment_failures = 0;  // how many attempts fail with it; 0: all of them
  long controller_error = 0;
  int controller_failures = 0;
  bool controller_window_closed = false;
  std::optional<int> controller_failing_environment;  // only its controllers fail
  std::set<std::string> runtime_lacks;                // interface names
  std::string runtime_version = "131.0.2903.40";
  std::vector<LoadFailure> load_failures;
  std::vector<LoadAnswer> load_answers;
  std::vector<std::string> load_stops;      // prefixes
  std::vector<std::string> load_downloads;  // prefixes
  bool runtime_before_http_status = false;
  std::vector<ScriptResult> script_results;
  std::vector<PageAction> page_actions;
  std::vector<EnvironmentRequest> environment_requests;

  bool lacks(const std::string& interface_name) const {
    return runtime_lacks.count(interface_name) > 0;
  }
};

// The scenario of `text`, or nothing with `error` naming the line and what is wrong with it.
std::optional<Scenario> parse_scenario(const std::string& text, std::string& error);

// Whether `text` matches `pattern`, where '*' stands for any run of characters (the web-resource
// filter's wildcard).
bool wildcard_match(const std::string& pattern, const std::string& text);

// `reference` resolved against the document address `base` (absolute addresses, "/path",
// "?query" and relative paths), enough for the pages' own links.
std::string resolve_address(const std::string& base, const std::string& reference);

// The value of `const invokeKey = "...";` in `script`, if it has one.
std::optional<std::string> find_invoke_key(const std::string& script);

// The target of a `location.replace("...")` in `script` (the string literal decoded), if any.
std::optional<std::string> find_location_replace(const std::string& script);

// "Name: value" lines separated by CR LF (or LF), as CreateWebResourceResponse takes them.
std::vector<std::pair<std::string, std::string>> parse_header_lines(const std::string& text);

// `text` as a double-quoted string literal for the call log, with \" \\ \n \r \t and \xNN.
std::string quoted(const std::string& text);

}  // namespace cinderhold::shell::webview2::standin
