// Where a pointer move lands on the primary monitor, and the failure text of
// the mouse calls: shared by every backend, so that a position reaches the
// same pixel and a failure reads the same on each.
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
};

// The pixel of a w x h primary monitor nearest to the fractions x, y (clamped
// to 0..1) of `area`, given in the monitor's pixels, or of the whole monitor
// when there is none; halves round away from zero, and the pixel stays on the
// part of the area that is on the monitor (anywhere on it when none is).
// "invalid screen size" when either side is below 2 pixels.
Result<PixelPoint> pointer_pixel(double x, double y, const std::optional<ScreenArea>& area, int w, int h);

// A mouse call the system did not take: "SendInput failed (" + its text + ")".
Error mouse_input_failed(const std::string& system_text);

}  // namespace quorvel::platform
