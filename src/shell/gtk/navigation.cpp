// The navigation decisions: the engine's policy decisions, the navigation guard's refusals and
// the requests for new windows.
#include <libsoup/soup.h>

#include <string>

#include "shell/bridge_message.h"
#include "shell/gtk/launcher_window.h"
#include "shell/gtk/shell.h"

namespace cinderhold::shell::gtk {
namespace {

std::string navigation_address(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return std::string(
      text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))));
}

// A redirect of the view's own document: the engine marks the request for the redirected
// document with the fetch destination "document" (a frame's says "iframe" or "frame"), a header
// that no page can set.
bool is_own_redirect(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (!webkit_navigation_action_is_redirect(action)) return false;
  SoupMessageHeaders* headers =
      webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
  if (headers == nullptr) return false;
  const char* destination = soup_message_headers_get_one(headers, "Sec-Fetch-Dest");
  return destination != nullptr && g_ascii_strcasecmp(destination, "document") == 0;
}

bool loads_through_response(std::string_view address) {
  // Lower-cased and interned by GLib.
  const char* peeked = g_uri_peek_scheme(std::string(address).c_str());
  if (peeked == nullptr) return false;
  std::string_view scheme = peeked;
  static constexpr std::string_view kLoaded[] = {"http", "https", kScheme, "data",
                                                 "blob", "about", "file"};
  for (std::string_view loaded : kLoaded) {
    if (scheme == loaded) return true;
  }
  return false;
}

// Whether the answer asks to be saved rather than shown (Content-Disposition "attachment"),
// read as the engine reads it: the first token, case-insensitive, whatever follows it.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* value =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (value == nullptr) return false;
  std::string_view text = value;
  text = text.substr(0, text.find(';'));
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  constexpr std::string_view kAttachment = "attachment";
  return text.size() == kAttachment.size() &&
         g_ascii_strncasecmp(text.data(), kAttachment.data(), kAttachment.size()) == 0;
}

// Allowed: the engine goes on as it would without us.
gboolean apply_navigation_hook(LauncherWindow& window, WebKitPolicyDecision* decision,
                               const std::string& address) {
  if (window.on_navigation(address)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

// Navigation decisions carry no frame: iframe loads look exactly like top-level ones. The
// navigation hook therefore runs before the request where the view's own navigation can be told
// apart: the page's own departures are stopped in the page (the navigation guard, which reports
// them through navigation_refused), a server redirect of the view's document says so in its
// request, and an address of a scheme that the engine cannot load itself (mailto:, tel: ...) is
// decided here whatever frame asks. Responses do say whether they answer the main frame's own
// document, so the hook runs there once more for everything else that loads.
gboolean NavigationCallbacks::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer data) {
  auto& window = *static_cast<LauncherWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      if (window.on_new_window) window.on_new_window(navigation_address(decision));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      std::string address = navigation_address(decision);
      // Whatever frame asks, a refused address is never even requested.
      if (window.may_navigate_frame && !window.may_navigate_frame(address)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (!window.on_navigation) return FALSE;
      if (is_own_redirect(decision) || !loads_through_response(address)) {
        return apply_navigation_hook(window, decision, address);
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      std::string address(text_or_empty(
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response))));
      if (window.on_navigation && !window.on_navigation(address)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // An answer meant to be saved is never received: the page stays, and the load ends as one
      // that became a download.
      if (is_attachment(webkit_response_policy_decision_get_response(response))) {
        webkit_policy_decision_ignore(decision);
        window.shell->hear_download(window, address);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* NavigationCallbacks::create(WebKitWebView*, WebKitNavigationAction* action,
                                       gpointer data) {
  auto& window = *static_cast<LauncherWindow*>(data);
  if (window.on_new_window) {
    window.on_new_window(std::string(
        text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))));
  }
  return nullptr;
}

// The navigation guard refused the page's own navigation to this address: the navigation hook
// decides where it goes, and an address that may load in the view after all is loaded there.
void NavigationCallbacks::navigation_refused(WebKitUserContentManager*, JSCValue* message,
                                             gpointer data) {
  auto& window = *static_cast<LauncherWindow*>(data);
  if (!window.on_navigation || !jsc_value_is_string(message)) return;
  char* raw = jsc_value_to_string(message);
  std::string address(text_or_empty(raw));
  g_free(raw);
  if (address.empty() || address.size() > kMaxBridgeMessage) return;
  if (window.on_navigation(address)) webkit_web_view_load_uri(window.view, address.c_str());
}

// Every other download of a view (a link with the download attribute, a frame's answer meant to be
// saved) is cancelled as it starts, before the engine asks where to write it.
void NavigationCallbacks::download_started(WebKitNetworkSession*, WebKitDownload* download,
                                           gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  webkit_download_cancel(download);
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::string address(
      text_or_empty(webkit_uri_request_get_uri(webkit_download_get_request(download))));
  LauncherWindow* window =
      view != nullptr ? shell.find_if([view](LauncherWindow& open) { return open.view == view; })
                      : nullptr;
  if (window != nullptr) shell.hear_download(*window, address);
}

bool is_failed_departure(LauncherWindow& window, const char* address) {
  return window.on_navigation && !window.on_navigation(std::string(text_or_empty(address)));
}

}  // namespace cinderhold::shell::gtk
