// Top-level windows on Windows, as both the capturer and the input calls find
// them: by the start of their title, topmost first.
#pragma once

#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace quorvel::platform {

// The ordinary application windows in EnumWindows order (topmost first):
// visible, with a frame unless minimised, not untitled tool windows, each with
// a valid UTF-8 title.
Result<std::vector<WindowInfo>> list_titled_windows();

}  // namespace quorvel::platform
