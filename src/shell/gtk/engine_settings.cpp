/*
 * Probes the display's OpenGL renderer and builds the settings and autoplay policy for a launcher
 * web view. The functions share no state: the renderer string goes back to the caller, and the
 * settings depend only on the rendering mode passed in. Feature switches are found by walking
 * WebKit's own list and comparing identifiers with a fixed table.
 */
#include "shell/gtk/engine_settings.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <string_view>

namespace cinderhold::shell::gtk {
namespace {

// WebKit's feature switches, by identifier, that the argument string's intent turns off: the
// throttling and suspension of pages whose window is hidden or occluded (the game window loads
// hidden behind the splash), and autoplay restrictions on hidden pages.
constexpr std::string_view kFeaturesOff[] = {
    "HiddenPageDOMTimerThrottling",
    "HiddenPageDOMTimerThrottlingAutoIncreases",
    "DOMTimersThrottling",
    "HiddenPageCSSAnimationSuspension",
    "PageVisibilityBasedProcessSuppression",
    "InvisibleAutoplayNotPermitted",
    "RequiresPageVisibilityToPlayAudio",
    "ForceWebGLUsesLowPower",
};

bool turned_off(std::string_view identifier) {
  for (std::string_view off : kFeaturesOff) {
    if (identifier == off) return true;
  }
  return false;
}

}  // namespace

std::string display_gl_renderer() {
  GError* create_error = nullptr;
  GObjectPtr<GdkGLContext> context(
      gdk_display_create_gl_context(gdk_display_get_default(), &create_error));
  // The error is adopted before the early return, so a failed creation frees its GError too.
  ErrorPtr create_failure(create_error);
  if (!context) return "";
  GError* realize_error = nullptr;
  bool realized = gdk_gl_context_realize(context.get(), &realize_error);
  ErrorPtr realize_failure(realize_error);
  if (!realized) return "";
  gdk_gl_context_make_current(context.get());
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // glGetString returns memory owned by GL and answers only while a context is current, so the
  // name is copied before the context is cleared.
  std::string name = renderer != nullptr ? renderer : "";
  gdk_gl_context_clear_current();
  return name;
}

GObjectPtr<WebKitSettings> launcher_web_settings(RenderingMode mode) {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  if (mode == RenderingMode::MemorySaving) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);

  // Walking the list means a table entry that this WebKit does not know simply matches nothing;
  // features outside the table keep their defaults.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (turned_off(webkit_feature_get_identifier(feature))) {
      webkit_settings_set_feature_enabled(settings.get(), feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
  return settings;
}

GObjectPtr<WebKitWebsitePolicies> launcher_website_policies() {
  return GObjectPtr<WebKitWebsitePolicies>(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
}

}  // namespace cinderhold::shell::gtk
