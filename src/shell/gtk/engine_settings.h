// The web-view settings that carry the intent of the Windows engine's argument string
// (config::kBrowserArguments) over to WebKitGTK, and the rendering mode they depend on.
#pragma once

#include <webkit/webkit.h>

#include <string>

#include "shell/gtk/gobject_ptr.h"
#include "shell/rendering.h"

namespace cinderhold::shell::gtk {

// The GL_RENDERER string of the display's GL, through GDK's own GL context (what GTK's GL renderer
// would draw with); empty when the display offers no GL. Call after gtk_init, before any window.
std::string display_gl_renderer();

// Settings for a launcher web view: pages keep their timers, animations and media running while
// their window is hidden or covered, media may start without a gesture, and in the memory-saving
// mode pages are not composited on the GPU.
GObjectPtr<WebKitSettings> launcher_web_settings(RenderingMode mode);

// Media may play without a user gesture.
GObjectPtr<WebKitWebsitePolicies> launcher_website_policies();

}  // namespace cinderhold::shell::gtk
