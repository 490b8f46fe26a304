// Reading what reaches a test's own X windows. Include after the program's
// headers: Xlib's macros (None, Status, ...) clash with names in them.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace quorvel::test {

// Hands every event that arrives on `display` within `wait` to `take`, in order.
inline void events_within(Display* display, std::chrono::milliseconds wait, const std::function<void(XEvent&)>& take) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (XPending(display) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    XEvent e;
    XNextEvent(display, &e);
    take(e);
  }
}

}  // namespace quorvel::test
