#include "platform/linux/input_display_x11.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <string>


namespace quorvel::platform {
namespace {

struct ThreadDisplay {
  Display* display = nullptr;
  ~ThreadDisplay() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

}  // namespace

Result<Display*> open_injection_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    return err("cannot open display \"" + std::string(name != nullptr ? name : "") + "\"");
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return err("the X server has no XTest extension");
  }
  return display;
}

Result<Display*> thread_injection_display() {
  thread_local ThreadDisplay cached;
  if (cached.display == nullptr) {
    auto opened = open_injection_display();
    if (!opened) return opened;
    cached.display = opened.value();
  }
  return cached.display;
}

MonitorRect primary_monitor(Display* display) {
  const int screen = DefaultScreen(display);
  MonitorRect rect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return rect;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, RootWindow(display, screen), True, &count);
  if (monitors == nullptr) return rect;
  int chosen = -1;
  for (int i = 0; i < count; ++i) {
    if (monitors[i].primary) {
      chosen = i;
      break;
    }
  }
  if (chosen < 0 && count > 0) chosen = 0;
  if (chosen >= 0) rect = {monitors[chosen].x, monitors[chosen].y, monitors[chosen].width, monitors[chosen].height};
  XRRFreeMonitors(monitors);
  return rect;
}

}  // namespace quorvel::platform
