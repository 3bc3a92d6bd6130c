// Tells when the display server has put a window on screen, which on X11 comes well after the
// request to show it: the window manager maps it first.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>

namespace cinderhold::shell::gtk {

class MapWatch {
 public:
  // Calls `mapped` once: when the display server reports `window` on screen (X11: its first
  // Expose after the call), or after `longest` if no report comes. Where the display reports no
  // such thing (not X11), returns nothing and never calls. Destroying the watch cancels it;
  // `mapped` may destroy it.
  static std::unique_ptr<MapWatch> start(GtkWindow* window, std::chrono::milliseconds longest,
                                         std::function<void()> mapped);
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

 private:
  struct Made {};  // only start() makes one

 public:
  MapWatch(Made, GdkDisplay* display, unsigned long xid, std::function<void()> mapped);

 private:
  static gboolean on_event(GdkDisplay* display, gpointer event, gpointer self);
  static gboolean on_timeout(gpointer self);
  void cancel();
  void fire();

  GdkDisplay* display_;
  unsigned long xid_;
  std::function<void()> mapped_;
  gulong handler_ = 0;
  guint timeout_ = 0;
};

}  // namespace cinderhold::shell::gtk
