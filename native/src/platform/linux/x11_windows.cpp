#include "platform/linux/x11_windows.h"

#include "platform/linux/x11_error_trap.h"

namespace quorvel::platform {

WindowState window_state(Display* display, Window window) {
  X11ErrorTrap trap(display);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display, window, &attrs) || trap.failed()) return WindowState::gone;
  return attrs.map_state == IsViewable ? WindowState::shown : WindowState::hidden;
}

Result<ScreenArea> window_area(Display* display, Window window, XWindowAttributes* attrs) {
  X11ErrorTrap trap(display);
  XWindowAttributes own;
  XWindowAttributes& a = attrs != nullptr ? *attrs : own;
  int x = 0, y = 0;
  Window child = 0;
  const bool found = XGetWindowAttributes(display, window, &a) &&
                     XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  if (!found || trap.failed()) return err("window is gone");
  if (a.map_state != IsViewable) return err("window is not viewable");
  return ScreenArea{x, y, a.width, a.height};
}

std::vector<Window> window_and_ancestors(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  std::vector<Window> chain;
  X11ErrorTrap trap(display);
  while (window != 0 && window != root && chain.size() < 64) {
    chain.push_back(window);
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root_back, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    window = parent;
  }
  return chain;
}

}  // namespace quorvel::platform
