#include "shell/gtk/map_watch.h"

// Kept apart from the shell: the X11 headers define names (Status, Window) that clash with ours.
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace cinderhold::shell::gtk {

std::unique_ptr<MapWatch> MapWatch::start(GtkWindow* window, std::chrono::milliseconds longest,
                                          std::function<void()> mapped) {
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (surface == nullptr || !GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_SURFACE(surface)) {
    return nullptr;
  }
  auto watch = std::make_unique<MapWatch>(Made{}, display, gdk_x11_surface_get_xid(surface),
                                          std::move(mapped));
  watch->handler_ =
      g_signal_connect(display, "xevent", G_CALLBACK(&MapWatch::on_event), watch.get());
  watch->timeout_ =
      g_timeout_add(static_cast<guint>(longest.count()), &MapWatch::on_timeout, watch.get());
  return watch;
#else
  (void)window;
  (void)longest;
  (void)mapped;
  return nullptr;
#endif
}

MapWatch::MapWatch(Made, GdkDisplay* display, unsigned long xid, std::function<void()> mapped)
    : display_(display), xid_(xid), mapped_(std::move(mapped)) {}

MapWatch::~MapWatch() {
  cancel();
}

void MapWatch::cancel() {
  if (handler_ != 0) g_signal_handler_disconnect(display_, handler_);
  handler_ = 0;
  if (timeout_ != 0) g_source_remove(timeout_);
  timeout_ = 0;
}

// Nothing of the watch is touched after the call: `mapped` may have destroyed it.
void MapWatch::fire() {
  std::function<void()> call = std::move(mapped_);
  cancel();
  if (call) call();
}

gboolean MapWatch::on_event([[maybe_unused]] GdkDisplay* display, [[maybe_unused]] gpointer event,
                            [[maybe_unused]] gpointer self) {
#ifdef GDK_WINDOWING_X11
  const auto* x_event = static_cast<const XEvent*>(event);
  auto* watch = static_cast<MapWatch*>(self);
  // Its first exposure, not its MapNotify: a window manager maps the window inside its frame before
  // it maps the frame, and only an exposed window is on screen.
  if (x_event->type == Expose && x_event->xexpose.window == watch->xid_) watch->fire();
#endif
  return FALSE;  // GDK handles every event as before
}

gboolean MapWatch::on_timeout(gpointer self) {
  auto* watch = static_cast<MapWatch*>(self);
  watch->timeout_ = 0;  // removed by returning G_SOURCE_REMOVE
  watch->fire();
  return G_SOURCE_REMOVE;
}

}  // namespace cinderhold::shell::gtk
