// Where a pointer move lands, and the failure texts of the mouse calls:
// shared by every backend, so that a position reaches the same pixel and a
// failure reads the same on each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/screen_area.h"

namespace quorvel::platform {

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};

// The pixel of a w x h primary monitor nearest to the fractions x, y (clamped
// to 0..1) of it, counted from the monitor's top-left corner; halves round
// away from zero. "invalid screen size" when either side is below 2 pixels.
Result<PixelPoint> pointer_pixel(double x, double y, int w, int h);

// The pixel of the virtual screen (all monitors, `screen`) nearest to the
// fractions x, y (clamped to 0..1) of a window's content `area`, both in
// virtual-screen pixels, kept on the part of the window that lies on the
// screen. WINDOW_OFF_SCREEN when no part does: input never lands outside it.
Result<PixelPoint> window_pixel(double x, double y, const ScreenArea& area, const ScreenArea& screen);
inline constexpr const char* WINDOW_OFF_SCREEN = "input refused: restricted window is off the screen";

// A mouse call the system did not take: "SendInput failed (" + its text + ")".
Error mouse_input_failed(const std::string& system_text);

}  // namespace quorvel::platform
