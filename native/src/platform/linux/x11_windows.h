// Top-level windows on X11, as the capturer looks them up: by their window id.
#pragma once

#include <X11/Xlib.h>

#include "common/result.h"
#include "common/screen_area.h"
#include "platform/platform.h"

namespace quorvel::platform {

// Whether `window` exists and is viewable (mapped, as are all the windows it lies in).
WindowState window_state(Display* display, Window window);

// The window's content on the root window now: "window is gone" when it no
// longer exists, "window is not viewable" when it is not shown (minimised).
// `attrs` receives its attributes when given.
Result<ScreenArea> window_area(Display* display, Window window, XWindowAttributes* attrs = nullptr);

}  // namespace quorvel::platform
