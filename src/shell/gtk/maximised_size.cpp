/*
 * Measures in application pixels, first from a live window's allocation and then from monitor
 * data, and gives up with nullopt rather than return a zero or negative size.
 */
#include "shell/gtk/maximised_size.h"

// Kept apart from the shell: the X11 header defines names (Status, Window) that clash with ours.
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace cinderhold::shell::gtk {

std::optional<std::pair<int, int>> maximised_size(GtkWindow* hidden,
                                                  std::span<GtkWindow* const> shown) {
  for (GtkWindow* window : shown) {
    if (gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_window_is_maximized(window)) {
      const int width = gtk_widget_get_width(GTK_WIDGET(window));
      const int height = gtk_widget_get_height(GTK_WIDGET(window));
      // A mapped window may still lack an allocation; a zero here moves on to the next one.
      if (width > 0 && height > 0) return std::pair{width, height};
    }
  }
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(hidden));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(hidden));
  GdkMonitor* monitor =
      surface != nullptr ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
#ifdef GDK_WINDOWING_X11
  // Replaces the full geometry on X11 only: with a 40-pixel panel, 1920x1080 becomes 1920x1040,
  // while other backends keep 1080.
  if (GDK_IS_X11_MONITOR(monitor)) gdk_x11_monitor_get_workarea(monitor, &area);
#endif
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return std::pair{area.width, area.height};
}

}  // namespace cinderhold::shell::gtk
