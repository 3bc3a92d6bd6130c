// The navigations of a launcher window's view: which the page may make, in its main frame, in
// its frames and as new windows.
#include <string>

#include "shell/webview2/engine_text.h"
#include "shell/webview2/launcher_window.h"
#include "shell/webview2/shell.h"

namespace cinderhold::shell::webview2 {

// Main-frame navigations, decided before their request is sent: a blocked address, then the
// window's navigation hook. A redirect comes here again.
HRESULT NavigationEvents::navigation_starting(WebView2Shell& shell, LauncherWindow& window,
                                              ICoreWebView2NavigationStartingEventArgs* args) {
  EngineString uri;
  args->get_Uri(uri.put());
  const std::string address = uri.utf8();
  BOOL redirected = FALSE;
  args->get_IsRedirected(&redirected);
  UINT64 navigation = 0;
  const bool known = SUCCEEDED(args->get_NavigationId(&navigation));
  bool allowed = !window.may_navigate_frame || window.may_navigate_frame(address);
  // The hook may close or replace windows; `window` stays valid until the loop's next task.
  if (allowed && window.on_navigation) allowed = window.on_navigation(address);
  if (!allowed) {
    args->put_Cancel(TRUE);
    if (known) window.refused.insert(navigation);
    return S_OK;
  }
  if (known) window.navigations[navigation] = address;
  if (!redirected && window.on_page_load) {
    window.on_page_load(*shell.app_, address, PageLoad::Started);
  }
  return S_OK;
}

HRESULT NavigationEvents::frame_navigation_starting(
    LauncherWindow& window, ICoreWebView2NavigationStartingEventArgs* args) {
  if (!window.may_navigate_frame) return S_OK;
  EngineString uri;
  args->get_Uri(uri.put());
  if (!window.may_navigate_frame(uri.utf8())) args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT NavigationEvents::new_window_requested(LauncherWindow& window,
                                               ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Handled with no new view: the engine opens nothing, whatever the hook does.
  args->put_Handled(TRUE);
  EngineString uri;
  args->get_Uri(uri.put());
  if (window.on_new_window) window.on_new_window(uri.utf8());
  return S_OK;
}

}  // namespace cinderhold::shell::webview2
