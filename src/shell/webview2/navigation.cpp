// The navigations of a launcher window's view: which the page may make, in its main frame, in
// its frames and as new windows.
#include <string>

#include "shell/webview2/engine_text.h"
#include "shell/webview2/launcher_window.h"
#include "shell/webview2/shell.h"

namespace cinderhold::shell::webview2 {

namespace {

#ifdef NDEBUG
// Whether the engine says the navigation moves back or forward through the view's history. A
// runtime without the navigation's kind (no ICoreWebView2NavigationStartingEventArgs3) cannot
// tell such a move from any other navigation.
bool moves_through_history(ICoreWebView2NavigationStartingEventArgs* args) {
  auto held = ComPtr<ICoreWebView2NavigationStartingEventArgs>::retain(args);
  auto with_kind = held.query<ICoreWebView2NavigationStartingEventArgs3>();
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  return with_kind && SUCCEEDED(with_kind->get_NavigationKind(&kind)) &&
         kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
}
#endif

}  // namespace

// Main-frame navigations, decided before their request is sent: a blocked address, then the
// window's navigation hook. A redirect comes here again. A refused navigation completes as
// cancelled, which reports nothing.
HRESULT NavigationEvents::navigation_starting(WebView2Shell& shell, LauncherWindow& window,
                                              ICoreWebView2NavigationStartingEventArgs* args) {
  UINT64 navigation = 0;
  const bool known = SUCCEEDED(args->get_NavigationId(&navigation));
  auto refuse = [&] {
    args->put_Cancel(TRUE);
    if (known) window.refused.insert(navigation);
    return S_OK;
  };
#ifdef NDEBUG
  // No launcher window has a history to move through: the splash replaces its page
  // (location.replace) and the game is one page. A move back or forward would only lose the
  // game's state, so the shipped build refuses it in every window, before the hooks hear of it,
  // whatever asked for it: the mouse's side buttons (which no setting turns off), history.back()
  // or history.go() in the page, a swipe or a key where those are still on. Reloads, the
  // launcher's own after a process end among them, and navigations to a new document are decided
  // below. Not covered: a runtime that cannot tell the kind, where such a move is
  // decided like any navigation; a frame's own history, which frame-navigation-starting decides
  // by its address; and moves between entries of one document (fragments, history.pushState),
  // which start no navigation and are the page's own. Development builds keep the history, as
  // they keep the keys.
  if (moves_through_history(args)) return refuse();
#endif
  EngineString uri;
  args->get_Uri(uri.put());
  const std::string address = uri.utf8();
  BOOL redirected = FALSE;
  args->get_IsRedirected(&redirected);
  bool allowed = !window.may_navigate_frame || window.may_navigate_frame(address);
  // The hook may close or replace windows; `window` stays valid until the loop's next task.
  if (allowed && window.on_navigation) allowed = window.on_navigation(address);
  if (!allowed) return refuse();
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
