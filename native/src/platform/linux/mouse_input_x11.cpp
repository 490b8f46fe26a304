// Mouse records carried out with XTest: absolute moves onto the primary
// monitor, buttons 1 (left), 2 (middle) and 3 (right), and the wheel as
// buttons 4/5 (up/down) and 6/7 (left/right), one click per 120 units.
#include <X11/extensions/XTest.h>

#include "input/mouse.h"
#include "platform/linux/input_display_x11.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/platform.h"

namespace quorvel::platform {
namespace {

// One record cannot ask for more clicks than this: a saturated amount would
// otherwise hold the caller for minutes while millions of clicks go out.
constexpr std::int32_t kMaxWheelClicks = 1000;

void click(Display* display, unsigned button, std::int32_t times) {
  for (std::int32_t i = 0; i < times; ++i) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
}

}  // namespace

Result<void> send_mouse_input(const MouseInput& in) {
  auto opened = thread_injection_display();
  if (!opened) return err(opened.error());
  Display* display = opened.value();
  X11ErrorTrap trap(display);

  if (in.flags & MOUSE_MOVE) {
    if (in.flags & MOUSE_ABSOLUTE) {
      MonitorRect m = primary_monitor(display);
      XTestFakeMotionEvent(display, DefaultScreen(display), m.x + input::pixel_from_absolute(in.dx, m.width),
                           m.y + input::pixel_from_absolute(in.dy, m.height), CurrentTime);
    } else {
      XTestFakeRelativeMotionEvent(display, in.dx, in.dy, CurrentTime);
    }
  }
  struct ButtonFlag {
    std::uint32_t flag;
    unsigned button;
    bool down;
  };
  static constexpr ButtonFlag kButtons[] = {
      {MOUSE_LEFT_DOWN, 1, true},   {MOUSE_LEFT_UP, 1, false},   {MOUSE_RIGHT_DOWN, 3, true},
      {MOUSE_RIGHT_UP, 3, false},   {MOUSE_MIDDLE_DOWN, 2, true}, {MOUSE_MIDDLE_UP, 2, false},
  };
  for (const auto& b : kButtons) {
    if (in.flags & b.flag) XTestFakeButtonEvent(display, b.button, b.down ? True : False, CurrentTime);
  }
  if (in.flags & MOUSE_WHEEL) {
    click(display, in.mouse_data > 0 ? 4 : 5, input::wheel_steps(in.mouse_data, kMaxWheelClicks));
  } else if (in.flags & MOUSE_HWHEEL) {
    click(display, in.mouse_data > 0 ? 7 : 6, input::wheel_steps(in.mouse_data, kMaxWheelClicks));
  }
  if (trap.failed()) return err(trap.message());
  return {};
}

}  // namespace quorvel::platform
