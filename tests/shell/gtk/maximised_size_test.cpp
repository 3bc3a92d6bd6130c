// The size a hidden window is laid out at before it is shown maximised, on the real display.
#include "shell/gtk/maximised_size.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace cinderhold::shell::gtk {
namespace {

// Runs the main loop until `done` holds or ten seconds have passed; says which.
bool spin_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
  }
  return done();
}

TEST(MaximisedSize, TakesAShownMaximisedWindowsSizeElseTheWorkArea) {
  ASSERT_TRUE(gtk_init_check()) << "no display";
  GtkWindow* shown = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(shown, 640, 480);
  gtk_window_maximize(shown);
  gtk_window_present(shown);
  ASSERT_TRUE(spin_until([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(shown)) && gtk_window_is_maximized(shown) &&
           gtk_widget_get_width(GTK_WIDGET(shown)) > 640;
  })) << "the window manager never maximised the window";
  const int width = gtk_widget_get_width(GTK_WIDGET(shown));
  const int height = gtk_widget_get_height(GTK_WIDGET(shown));

  GtkWindow* hidden = GTK_WINDOW(gtk_window_new());
  gtk_widget_realize(GTK_WIDGET(hidden));
  GtkWindow* const others[] = {shown};
  EXPECT_EQ(maximised_size(hidden, others), (std::pair{width, height}));

  // Not maximised, or not shown: the work area, which holds a maximised window and its frame.
  gtk_window_unmaximize(shown);
  ASSERT_TRUE(spin_until([&] { return !gtk_window_is_maximized(shown); }));
  for (const bool with_window : {true, false}) {
    const auto size = maximised_size(
        hidden, with_window ? std::span<GtkWindow* const>(others) : std::span<GtkWindow* const>());
    ASSERT_TRUE(size.has_value());
    EXPECT_GE(size->first, width);
    EXPECT_GE(size->second, height);
  }
  gtk_window_destroy(hidden);
  gtk_window_destroy(shown);
}

}  // namespace
}  // namespace cinderhold::shell::gtk
