// Where a pointer move lands, and the failure texts of the mouse calls:
// shared by every backend, so that a position reaches the same pixel and a
// failure reads the same on each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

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

// A mouse call the system did not take: "SendInput failed (" + its text + ")".
Error mouse_input_failed(const std::string& system_text);

}  // namespace quorvel::platform
