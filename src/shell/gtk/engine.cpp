// Engine setup: the web context that every view shares, the launcher's scheme on it, the network
// session's downloads, and the engine's feature switches.
#include "shell/gtk/launcher_window.h"
#include "shell/gtk/shell.h"

namespace cinderhold::shell::gtk {

void GtkShell::prepare_engine() {
  context_.reset(webkit_web_context_new());
  webkit_web_context_register_uri_scheme(context_.get(), kScheme,
                                         &ContentCallbacks::content_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // The views share the default network session, where every download starts.
  download_handler_ = g_signal_connect(webkit_network_session_get_default(), "download-started",
                                       G_CALLBACK(&NavigationCallbacks::download_started), this);
}

bool enable_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features) && !found; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier != text_or_empty(webkit_feature_get_identifier(feature))) continue;
    webkit_settings_set_feature_enabled(settings, feature, TRUE);
    found = true;
  }
  webkit_feature_list_unref(features);
  return found;
}

}  // namespace cinderhold::shell::gtk
