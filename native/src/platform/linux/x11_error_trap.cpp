#include "platform/linux/x11_error_trap.h"

#include <mutex>

namespace quorvel::platform {
namespace {

thread_local X11ErrorTrap* t_trap = nullptr;
XErrorHandler g_previous = nullptr;

}  // namespace

int trap_handler(Display* display, XErrorEvent* event) {
  if (t_trap != nullptr && t_trap->display_ == display) {
    if (t_trap->code_ == 0) {
      t_trap->code_ = event->error_code;
      char text[256] = {};
      XGetErrorText(display, event->error_code, text, sizeof text);
      t_trap->message_ = text;
    }
    return 0;
  }
  return g_previous != nullptr ? g_previous(display, event) : 0;
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(t_trap) {
  static std::once_flag installed;
  std::call_once(installed, [] { g_previous = XSetErrorHandler(trap_handler); });
  t_trap = this;
}

X11ErrorTrap::~X11ErrorTrap() { t_trap = outer_; }

bool X11ErrorTrap::failed() {
  XSync(display_, False);
  return code_ != 0;
}

}  // namespace quorvel::platform
