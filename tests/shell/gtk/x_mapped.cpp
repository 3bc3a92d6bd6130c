/*
 * Walks the X window tree down from the root for the window with the given title that this process
 * owns, then answers whether it is viewable. The search runs once, in the constructor, and leaves
 * its result beside the open connection. Later questions use that stored window and never search
 * again.
 */
#include "x_mapped.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <memory>

namespace cinderhold::shell_test {
namespace {

bool ours(::Display* display, ::Window window, const std::string& title) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || name == nullptr) return false;
  const bool titled = title == name;
  XFree(name);
  if (!titled) return false;
  Atom type;
  int format;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Xlib returns 32-bit property values as an array of longs, hence the cast. A missing property,
  // or one of another type, leaves items at 0, so data is not read.
  bool match =
      XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(getpid());
  if (data != nullptr) XFree(data);
  return match;
}

std::optional<::Window> search(::Display* display, ::Window window, const std::string& title) {
  if (ours(display, window, title)) return window;
  ::Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<::Window> found;
  // Depth first: a child's whole subtree is searched before its next sibling, and the first match
  // ends the loop.
  for (unsigned int i = 0; i < count && !found; ++i) found = search(display, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

struct XMapState::Connection {
  std::unique_ptr<::Display, int (*)(::Display*)> display{nullptr, XCloseDisplay};
  std::optional<::Window> window;
};

XMapState::XMapState(const std::string& title) : connection_(std::make_unique<Connection>()) {
  connection_->display.reset(XOpenDisplay(nullptr));
  if (!connection_->display) return;
  ::Display* display = connection_->display.get();
  connection_->window = search(display, DefaultRootWindow(display), title);
}

XMapState::~XMapState() = default;

std::optional<bool> XMapState::mapped() const {
  // No window also covers a display that did not open, so the connection is open past this check.
  if (!connection_->window) return std::nullopt;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(connection_->display.get(), *connection_->window, &attributes)) {
    return std::nullopt;
  }
  return attributes.map_state == IsViewable;
}

}  // namespace cinderhold::shell_test
