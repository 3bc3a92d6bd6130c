// The size a maximised window has on this display, for laying out a window before it is shown.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <span>
#include <utility>

namespace cinderhold::shell::gtk {

// That of a maximised window already shown (the same decorations, the same work area), else the
// work area of the monitor `hidden` belongs to, else nothing.
std::optional<std::pair<int, int>> maximised_size(GtkWindow* hidden,
                                                  std::span<GtkWindow* const> shown);

}  // namespace cinderhold::shell::gtk
