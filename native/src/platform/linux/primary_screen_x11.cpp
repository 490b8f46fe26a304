// The primary screen's size, measured on this thread's injection connection,
// which stays open for the thread's next question.
#include "platform/linux/input_display_x11.h"
#include "platform/platform.h"

namespace quorvel::platform {

ScreenSize primary_screen_size() {
  auto display = thread_injection_display();
  if (!display) return {};
  MonitorRect rect = primary_monitor(display.value());
  return {rect.width, rect.height};
}

}  // namespace quorvel::platform
