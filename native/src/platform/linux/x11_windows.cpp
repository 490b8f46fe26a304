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

}  // namespace quorvel::platform
