// The web view: making and configuring it, its load events and failures, the end of its web
// process, and forgetting its window once that is gone.
#include <string>
#include <utility>

#include "base/diagnostics.h"
#include "shell/gtk/engine_settings.h"
#include "shell/gtk/launcher_window.h"
#include "shell/gtk/page_scripts.h"
#include "shell/gtk/shell.h"
#include "shell/link_clicks.h"
#include "shell/permissions.h"

namespace cinderhold::shell::gtk {
namespace {

GdkRGBA to_gdk(const Rgba& color) {
  return GdkRGBA{color.red / 255.0f, color.green / 255.0f, color.blue / 255.0f,
                 color.alpha / 255.0f};
}

// How the engine ended a load that it did not finish: stopped (by the launcher's refusal, another
// load, or media that the engine loads itself), turned into a download, or failed.
LoadEnd::Cause load_end_cause(const GError* error) {
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return LoadEnd::Cause::Download;
  }
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_MEDIA_ERROR, WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD)) {
    return LoadEnd::Cause::Stopped;
  }
  return LoadEnd::Cause::Failed;
}

// The certificate's problems in words, for the stderr line.
std::string certificate_problems(GTlsCertificateFlags flags) {
  static constexpr std::pair<GTlsCertificateFlags, std::string_view> kProblems[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "wrong host"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not yet valid"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "insecure"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "invalid"}};
  std::string text;
  for (const auto& [flag, words] : kProblems) {
    if ((flags & flag) == 0) continue;
    if (!text.empty()) text += ", ";
    text += words;
  }
  return text.empty() ? std::string("refused") : text;
}

std::string_view process_end_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the launcher";
  }
  return "ended";
}

// The kind of the engine's permission request, as the launcher's decision names it.
Permission permission_kind(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return Permission::PointerLock;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return Permission::Notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return Permission::Geolocation;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return Permission::ClipboardRead;
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return Permission::MediaKeys;
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return Permission::StorageAccess;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return Permission::ScreenCapture;
    if (webkit_user_media_permission_is_for_video_device(media)) return Permission::Camera;
    return Permission::Microphone;
  }
  return Permission::Other;
}

// The engine scales the page on a pinch of a touch screen or touchpad, which a game's page never
// asks for: the view's zoom gesture is switched off. Swiping through the history is off already
// (the engine's back-and-forward gestures are off unless asked for), as are the zoom keys.
void switch_off_pinch_zoom(GtkWidget* view) {
  GObjectPtr<GListModel> controllers(gtk_widget_observe_controllers(view));
  for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
    GObjectPtr<GObject> controller(G_OBJECT(g_list_model_get_item(controllers.get(), i)));
    if (GTK_IS_GESTURE_ZOOM(controller.get())) {
      gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(controller.get()),
                                                 GTK_PHASE_NONE);
    }
  }
}

void add_user_script(WebKitUserContentManager* manager, std::string_view source,
                     const char* world) {
  std::string text(source);
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

// The view's load events, the end of its web process and its window's destruction.
struct ViewCallbacks {
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      window.page_shown = true;
      // The engine shows an error answer as a page like any other: the window hears of it first.
      if (const int status = main_resource_status(view); status >= 400 && status <= 599) {
        LoadEnd end;
        end.address = text_or_empty(webkit_web_view_get_uri(view));
        end.http_status = status;
        end.page_rendered = true;
        window.shell->hear_load_end(window, end);
      }
    }
    if (!window.on_page_load) return;
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    std::string address(text_or_empty(webkit_web_view_get_uri(view)));
    window.on_page_load(*window.shell->app_, address,
                        event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished);
  }

  // A failed load of the view's own document. The view keeps the page it shows; a TLS failure
  // arrives through load_failed_with_tls_errors instead and still ends with a finished load.
  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, const char* address, GError* error,
                              gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    if (!window.on_load_failed) return FALSE;
    LoadEnd end;
    end.cause = load_end_cause(error);
    // A stop or a download ends nothing of the page; a departure is decided once, here, only when
    // the engine gave up on the load itself.
    if (end.cause != LoadEnd::Cause::Failed) return TRUE;
    if (is_failed_departure(window, address)) return TRUE;
    end.address = text_or_empty(address);
    end.reason = error != nullptr ? error->message : "";
    end.page_rendered = window.page_shown;
    window.shell->hear_load_end(window, end);
    return TRUE;
  }

  // The HTTP status of the view's current document; 0 when it has none.
  static int main_resource_status(WebKitWebView* view) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response =
        resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
    return response != nullptr ? static_cast<int>(webkit_uri_response_get_status_code(response))
                               : 0;
  }

  static gboolean load_failed_with_tls_errors(WebKitWebView*, const char* address, GTlsCertificate*,
                                              GTlsCertificateFlags errors, gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    if (!window.on_load_failed) return FALSE;
    if (is_failed_departure(window, address)) return TRUE;
    LoadEnd end;
    end.address = text_or_empty(address);
    end.reason = base::format_message("certificate refused: {}", {certificate_problems(errors)});
    end.page_rendered = window.page_shown;
    window.shell->hear_load_end(window, end);
    return TRUE;
  }

  // Every request is answered at once, with no prompt; the engine keeps no answer.
  static gboolean permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                     gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    if (permission_granted(permission_kind(request), text_or_empty(webkit_web_view_get_uri(view)),
                           window.start_address)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  // Only a page of the window's own origin may fill the screen (the engine then makes the window
  // fullscreen); TRUE keeps the window as it is.
  static gboolean enter_fullscreen(WebKitWebView* view, gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    return permission_granted(Permission::Fullscreen, text_or_empty(webkit_web_view_get_uri(view)),
                              window.start_address)
               ? FALSE
               : TRUE;
  }

  // Leaving fullscreen (Escape, or the page), the window is maximised again.
  static gboolean leave_fullscreen(WebKitWebView*, gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    gtk_window_unfullscreen(window.window);
    gtk_window_maximize(window.window);
    return TRUE;
  }

  static void process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    switch (window.shell->hear_process_end(window, std::string(process_end_reason(reason)))) {
      case AfterProcessEnd::Nothing:
        break;
      case AfterProcessEnd::Reload:
        webkit_web_view_reload(view);
        break;
      case AfterProcessEnd::LoadStart:
        webkit_web_view_load_uri(view, window.start_address.c_str());
        break;
    }
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    window.shell->forget(window.label);
  }
};

base::Status GtkShell::make_view(LauncherWindow& window, const WindowSettings& settings) {
  // One content manager per view: its messages name the calling window.
  window.content_manager.reset(webkit_user_content_manager_new());
  WebKitUserContentManager* manager = window.content_manager.get();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, kBridgeHandler, kBridgeWorld)) {
    return base::Status::error("the script bridge could not be registered");
  }
  add_user_script(manager, bridge_relay_script(), kBridgeWorld);
  add_user_script(manager, page_bridge_script(invoke_key_), nullptr);
  add_user_script(manager, link_click_script(), nullptr);
  if (window.on_navigation) {
    if (!webkit_user_content_manager_register_script_message_handler(manager, kNavigationHandler,
                                                                     kBridgeWorld)) {
      return base::Status::error("the navigation guard could not be registered");
    }
    add_user_script(manager, navigation_guard_script(), kBridgeWorld);
  }

  GObjectPtr<WebKitSettings> view_settings = launcher_web_settings(rendering_);
  // The navigation guard listens to the engine's Navigation API, which is off by default. Without
  // it the page's departures are still decided, only after their request.
  if (window.on_navigation && !enable_feature(view_settings.get(), "NavigationAPI")) {
    base::report("navigation guard unavailable: the engine has no Navigation API");
  }
  GObjectPtr<WebKitWebsitePolicies> policies = launcher_website_policies();
  window.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", manager,
      "settings", view_settings.get(), "website-policies", policies.get(), nullptr));
  window.view_reference.reset(WEBKIT_WEB_VIEW(g_object_ref(window.view)));
  switch_off_pinch_zoom(GTK_WIDGET(window.view));
  GdkRGBA background = to_gdk(settings.background);
  webkit_web_view_set_background_color(window.view, &background);
  return base::Status::ok();
}

void GtkShell::start_view(LauncherWindow& window, const WindowSettings& settings) {
  WebKitUserContentManager* manager = window.content_manager.get();
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(&NavigationCallbacks::decide_policy),
                   &window);
  g_signal_connect(window.view, "create", G_CALLBACK(&NavigationCallbacks::create), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(&ViewCallbacks::load_changed), &window);
  g_signal_connect(window.view, "load-failed", G_CALLBACK(&ViewCallbacks::load_failed), &window);
  g_signal_connect(window.view, "load-failed-with-tls-errors",
                   G_CALLBACK(&ViewCallbacks::load_failed_with_tls_errors), &window);
  g_signal_connect(window.view, "enter-fullscreen", G_CALLBACK(&ViewCallbacks::enter_fullscreen),
                   &window);
  g_signal_connect(window.view, "leave-fullscreen", G_CALLBACK(&ViewCallbacks::leave_fullscreen),
                   &window);
  g_signal_connect(window.view, "permission-request",
                   G_CALLBACK(&ViewCallbacks::permission_request), &window);
  g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(&ViewCallbacks::process_ended),
                   &window);
  if (window.on_navigation) {
    g_signal_connect(manager,
                     (std::string("script-message-received::") + kNavigationHandler).c_str(),
                     G_CALLBACK(&NavigationCallbacks::navigation_refused), &window);
  }
  g_signal_connect(manager,
                   (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(&BridgeCallbacks::bridge_message), &window);
  g_signal_connect(window.window, "destroy", G_CALLBACK(&ViewCallbacks::destroyed), &window);

  std::string address = settings.local_start
                            ? std::string(kLocalPagesOrigin) + "/" + settings.start_address
                            : settings.start_address;
  webkit_web_view_load_uri(window.view, address.c_str());
  window.start_address = std::move(address);
}

void GtkShell::execute(LauncherWindow& window, const std::string& script) {
  webkit_web_view_evaluate_javascript(window.view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkShell::detach_view(LauncherWindow& window) {
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(window.content_manager.get(), &window);
}

void GtkShell::after_closed(std::unique_ptr<LauncherWindow> window) {
  // Gone before it reached the screen: what waited for it closes now.
  if (window->map_watch) {
    window->map_watch.reset();
    close_deferred();
  }
}

}  // namespace cinderhold::shell::gtk
