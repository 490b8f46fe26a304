// Mouse input carried out with XTest: moves onto a pixel of the root window
// (the virtual screen; a pixel of the primary monitor is offset by the
// monitor's place on it), buttons 1 (left), 2 (middle) and 3 (right), and the
// wheel as buttons 4/5 (up/down) and 6/7 (left/right), one click per step.
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/input_display_x11.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/platform.h"
#include "platform/pointer_pixel.h"

namespace quorvel::platform {
namespace {

// One turn cannot ask for more clicks than this: a huge step count would
// otherwise hold the caller for minutes while millions of clicks go out.
constexpr std::int64_t kMaxWheelClicks = 1000;

void click(Display* display, unsigned button, std::int64_t times) {
  for (std::int64_t i = 0; i < times; ++i) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
}

// Runs `send` on this thread's injection connection, trapping X errors.
template <typename Send>
Result<void> with_display(Send send) {
  auto opened = thread_injection_display();
  if (!opened) return mouse_input_failed(opened.error());
  Display* display = opened.value();
  X11ErrorTrap trap(display);
  send(display);
  if (trap.failed()) return mouse_input_failed(trap.message());
  return {};
}

Result<void> move_pointer_to(std::int32_t x, std::int32_t y) {
  return with_display(
      [&](Display* display) { XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime); });
}

}  // namespace

Result<void> move_pointer(double x, double y) {
  // A display that cannot be opened measures as no monitor at all.
  auto opened = thread_injection_display();
  MonitorRect m = opened ? primary_monitor(opened.value()) : MonitorRect{};
  auto p = pointer_pixel(x, y, m.width, m.height);
  if (!p) return err(p.error());
  return move_pointer_to(m.x + p.value().x, m.y + p.value().y);
}

Result<void> press_mouse_button(MouseButton button, bool down) {
  static constexpr unsigned kButtons[] = {1, 3, 2};  // left, right, middle
  return with_display([&](Display* display) {
    XTestFakeButtonEvent(display, kButtons[static_cast<int>(button)], down ? True : False, CurrentTime);
  });
}

Result<void> turn_mouse_wheel(WheelAxis axis, std::int64_t steps) {
  const bool vertical = axis == WheelAxis::vertical;
  const unsigned button = steps > 0 ? (vertical ? 4 : 7) : (vertical ? 5 : 6);
  return with_display(
      [&](Display* display) { click(display, button, std::min<std::int64_t>(std::abs(steps), kMaxWheelClicks)); });
}

}  // namespace quorvel::platform
