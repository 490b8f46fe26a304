// X connections for input injection and the primary monitor they aim at.
#pragma once

#include <X11/Xlib.h>

#include "common/result.h"

namespace quorvel::platform {

// Opens a connection to the display named by DISPLAY and checks that it offers XTest.
Result<Display*> open_injection_display();

// This thread's injection connection, opened on first use and closed when the thread ends.
Result<Display*> thread_injection_display();

struct MonitorRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// The primary monitor on the root window (the first one when none is marked
// primary, the whole screen without RandR).
MonitorRect primary_monitor(Display* display);

}  // namespace quorvel::platform
