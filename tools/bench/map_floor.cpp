// The floor for the reveal (make bench): a bare GTK window, realised while hidden as the
// launcher's game window is, shown (maximise, show, present) when a line arrives on standard
// input. Prints "trigger NS" on standard output, CLOCK_MONOTONIC in nanoseconds, just before it
// shows the window; the X watcher sees the map. Ends when its window closes or on SIGTERM.
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

gboolean on_line(GIOChannel* channel, GIOCondition, gpointer data) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    return G_SOURCE_REMOVE;
  }
  g_free(line);
  auto* window = static_cast<GtkWindow*>(data);
  std::printf("trigger %lld\n", monotonic_ns());
  std::fflush(stdout);
  gtk_window_maximize(window);
  gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
  gtk_window_present(window);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  gtk_init();
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background: #000; }", -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, "Map floor");
  gtk_window_set_default_size(window, 1280, 800);
  gtk_window_set_child(window, gtk_drawing_area_new());
  gtk_widget_realize(GTK_WIDGET(window));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, G_IO_IN, on_line, window);
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  return 0;
}
