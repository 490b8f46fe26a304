#include "platform/pointer_pixel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::platform {
namespace {

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

double clamp_fraction(double v) { return v > 1 ? 1 : v > 0 ? v : 0; }

// round() halves away from zero, saturated to the signed 32-bit range.
std::int64_t round_saturated(double v) {
  double r = std::round(v);
  if (!(r > static_cast<double>(kI32Min))) return kI32Min;
  if (r >= static_cast<double>(kI32Max)) return kI32Max;
  return static_cast<std::int64_t>(r);
}

// The pixel at fraction f of a side `side` long starting at `start`, kept on
// its part of the `screen` pixels (or on the screen, when none is).
std::int32_t pixel(double f, std::int64_t start, std::int64_t side, std::int64_t screen) {
  std::int64_t p = start + round_saturated(clamp_fraction(f) * static_cast<double>(std::max<std::int64_t>(side - 1, 0)));
  std::int64_t lo = std::max<std::int64_t>(start, 0), hi = std::min(start + side, screen) - 1;
  if (lo > hi) lo = 0, hi = screen - 1;
  return static_cast<std::int32_t>(std::clamp(p, lo, hi));
}

}  // namespace

Result<PixelPoint> pointer_pixel(double x, double y, const std::optional<ScreenArea>& area, int w, int h) {
  if (w < 2 || h < 2) return err("invalid screen size");
  const ScreenArea a = area.value_or(ScreenArea{0, 0, w, h});
  return PixelPoint{pixel(x, a.left, a.width, w), pixel(y, a.top, a.height, h)};
}

Error mouse_input_failed(const std::string& system_text) { return err("SendInput failed (" + system_text + ")"); }

}  // namespace quorvel::platform
