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

// The offset at fraction f along a side `side` pixels long.
std::int64_t offset(double f, std::int64_t side) {
  return round_saturated(clamp_fraction(f) * static_cast<double>(std::max<std::int64_t>(side - 1, 0)));
}

}  // namespace

Result<PixelPoint> pointer_pixel(double x, double y, int w, int h) {
  if (w < 2 || h < 2) return err("invalid screen size");
  return PixelPoint{static_cast<std::int32_t>(offset(x, w)), static_cast<std::int32_t>(offset(y, h))};
}

Error mouse_input_failed(const std::string& system_text) { return err("SendInput failed (" + system_text + ")"); }

}  // namespace quorvel::platform
