// The window that input is confined to, on this thread's injection
// connection: looked up by its id, measured at every event.
#include <X11/Xlib.h>

#include "platform/linux/input_display_x11.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_windows.h"
#include "platform/platform.h"

namespace quorvel::platform {

Result<std::optional<InputWindow>> find_input_window(std::uint64_t id) {
  auto opened = thread_injection_display();
  if (!opened) return err(opened.error());
  Display* display = opened.value();
  if (window_state(display, static_cast<Window>(id)) == WindowState::gone) return std::optional<InputWindow>();
  auto area = window_area(display, static_cast<Window>(id));
  if (!area) return err(area.error());
  return std::optional<InputWindow>(InputWindow{id, area.value()});
}

Result<bool> window_receives_point(std::uint64_t window, std::int32_t x, std::int32_t y) {
  auto opened = thread_injection_display();
  if (!opened) return err(opened.error());
  Display* display = opened.value();
  const Window root = DefaultRootWindow(display);
  // The root's child that takes a click at the point: the topmost one there
  // (window managers' frames included, input-transparent parts not).
  Window top = 0;
  int rx = 0, ry = 0;
  {
    X11ErrorTrap trap(display);
    if (!XTranslateCoordinates(display, root, root, x, y, &rx, &ry, &top) || trap.failed()) {
      return err("cannot find the window at the point");
    }
  }
  if (top == 0) return false;
  for (Window w : window_and_ancestors(display, static_cast<Window>(window))) {
    if (w == top) return true;
  }
  return false;
}

Result<bool> focus_window(std::uint64_t id) {
  auto opened = thread_injection_display();
  if (!opened) return err(opened.error());
  Display* display = opened.value();
  const Window window = static_cast<Window>(id);
  auto has_focus = [&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // The window itself or one inside it.
    for (Window w : window_and_ancestors(display, focus)) {
      if (w == window) return true;
    }
    return false;
  };
  if (has_focus()) return true;
  X11ErrorTrap trap(display);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  if (trap.failed()) return false;  // not viewable, or gone
  return has_focus();
}

}  // namespace quorvel::platform
