// Watches the X server for top-level client windows being mapped and, on request, for their first
// paints; prints each event with its CLOCK_MONOTONIC time in nanoseconds.
//
//   bench-xwatch [--paint] [--quit-after-paints N] [--quit-after-maps N]
//
// Output, one line each: "ready" once listening, then "map NS PID XID WIDTHxHEIGHT" when a window
// that carries _NET_WM_PID is mapped. With --paint, also "light NS PID XID" when the centre of that
// window first shows anything but black (the launcher's windows are black until their page's
// first frame), and "paint NS PID XID" when it first shows the splash page: every sampled pixel
// dark (no channel above 0x40) and at least one not pure black. The launcher's and the floor
// browser's windows are black before that moment. Pixels are sampled with XGetImage every 5 ms
// until the centre is first lit: "paint" comes with "light" or not at all. It ends after the
// given counts, or on SIGTERM.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kSampleSize = 128;
constexpr int kPollMilliseconds = 5;
constexpr unsigned long kDarkLimit = 0x40;

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

long window_pid(Display* display, Window window) {
  static const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success) {
    return -1;
  }
  long pid = -1;
  if (data != nullptr && count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
  if (data != nullptr) XFree(data);
  return pid;
}

struct Watched {
  Window window;
  long pid;
};

struct Look {
  bool gone = false;
  bool lit = false;  // some sampled pixel is not pure black
  bool dark = true;  // no sampled pixel has a channel above kDarkLimit
};

// What the centre of the window shows.
Look look_of(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return {.gone = true};
  if (attributes.map_state != IsViewable) return {};
  const int width = std::min(kSampleSize, attributes.width);
  const int height = std::min(kSampleSize, attributes.height);
  if (width <= 0 || height <= 0) return {};
  XImage* image = XGetImage(display, window, (attributes.width - width) / 2,
                            (attributes.height - height) / 2, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  bool dark = true;
  bool lit = false;
  for (int y = 0; y < height && dark; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned long red = (pixel & image->red_mask) >> 16;
      const unsigned long green = (pixel & image->green_mask) >> 8;
      const unsigned long blue = pixel & image->blue_mask;
      if (red > kDarkLimit || green > kDarkLimit || blue > kDarkLimit) {
        dark = false;
        break;
      }
      if (red != 0 || green != 0 || blue != 0) lit = true;
    }
  }
  XDestroyImage(image);
  return {.lit = lit, .dark = dark};
}

int count_argument(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool paint = false;
  for (int i = 1; i < argc; ++i) paint = paint || std::strcmp(argv[i], "--paint") == 0;
  const int quit_after_paints = count_argument(argc, argv, "--quit-after-paints");
  const int quit_after_maps = count_argument(argc, argv, "--quit-after-maps");

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "bench-xwatch: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("ready\n");

  std::vector<Watched> pending_paint;
  std::vector<Window> seen;
  int maps = 0;
  int paints = 0;
  const int fd = ConnectionNumber(display);
  while (true) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == CreateNotify) {
        // Client windows are born as children of the root; follow their own map events.
        if (!event.xcreatewindow.override_redirect) {
          XSelectInput(display, event.xcreatewindow.window, StructureNotifyMask);
        }
        continue;
      }
      if (event.type == DestroyNotify) {
        // X reuses the ids of a client that has gone: forget the window.
        const Window gone = event.xdestroywindow.window;
        seen.erase(std::remove(seen.begin(), seen.end(), gone), seen.end());
        pending_paint.erase(std::remove_if(pending_paint.begin(), pending_paint.end(),
                                           [gone](const Watched& w) { return w.window == gone; }),
                            pending_paint.end());
        continue;
      }
      if (event.type != MapNotify || event.xmap.override_redirect) continue;
      const std::int64_t now = monotonic_ns();
      const Window window = event.xmap.window;
      if (std::find(seen.begin(), seen.end(), window) != seen.end()) continue;
      const long pid = window_pid(display, window);
      if (pid <= 0) continue;
      seen.push_back(window);
      XWindowAttributes attributes{};
      XGetWindowAttributes(display, window, &attributes);
      std::printf("map %lld %ld 0x%lx %dx%d\n", static_cast<long long>(now), pid, window,
                  attributes.width, attributes.height);
      ++maps;
      if (paint) pending_paint.push_back({window, pid});
    }
    for (auto it = pending_paint.begin(); it != pending_paint.end();) {
      const Look look = look_of(display, it->window);
      if (look.gone) {
        it = pending_paint.erase(it);
        continue;
      }
      if (!look.lit) {
        ++it;
        continue;
      }
      const long long now = static_cast<long long>(monotonic_ns());
      std::printf("light %lld %ld 0x%lx\n", now, it->pid, it->window);
      if (look.dark) {
        std::printf("paint %lld %ld 0x%lx\n", now, it->pid, it->window);
        ++paints;
      }
      it = pending_paint.erase(it);
    }
    if (quit_after_maps > 0 && maps >= quit_after_maps) break;
    if (quit_after_paints > 0 && paints >= quit_after_paints) break;
    pollfd waiting{fd, POLLIN, 0};
    poll(&waiting, 1, pending_paint.empty() ? -1 : kPollMilliseconds);
  }
  XCloseDisplay(display);
  return 0;
}
