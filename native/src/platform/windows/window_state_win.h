// Top-level windows on Windows, as both the capturer and the input calls look
// them up: by their HWND.
#pragma once

#include "platform/platform.h"

namespace quorvel::platform {

// Whether the window `id` exists and is shown (visible and not minimised).
WindowState window_state(std::uint64_t id);

}  // namespace quorvel::platform
