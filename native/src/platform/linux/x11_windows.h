// Top-level windows on X11, as both the capturer and the input calls find
// them: by the start of their title, topmost first.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/screen_area.h"
#include "platform/platform.h"

namespace quorvel::platform {

// The application windows, topmost first (the window manager's lists, else
// the viewable children of the root), each with a valid UTF-8 title.
Result<std::vector<WindowInfo>> list_titled_windows(Display* display);

// The window's content on the root window now: "window is gone" when it no
// longer exists, "window is not viewable" when it is not shown (minimised).
// `attrs` receives its attributes when given.
Result<ScreenArea> window_area(Display* display, Window window, XWindowAttributes* attrs = nullptr);

// The window and every window it lies in, up to the root's child.
std::vector<Window> window_and_ancestors(Display* display, Window window);

}  // namespace quorvel::platform
