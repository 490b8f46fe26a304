#include "input/mouse.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/unicode_case.h"
#include "input/pointer_worker.h"
#include "platform/platform.h"

namespace quorvel::input {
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

std::int64_t absolute_from_pixel(std::int64_t p, std::int64_t size) {
  return (p * 65535 + (size - 1) / 2) / (size - 1);
}

}  // namespace

std::uint16_t pack_coordinate(double v) {
  if (v > 1) return 65535;
  return static_cast<std::uint16_t>(std::round((v > 0 ? v : 0) * 65535.0));
}

std::uint64_t pack_position(double x, double y) {
  return static_cast<std::uint64_t>(pack_coordinate(x)) << 16 | pack_coordinate(y);
}

Result<AbsolutePoint> absolute_point(double x, double y, int w, int h) {
  if (w < 2 || h < 2) return err("invalid screen size");
  std::int64_t px = round_saturated(clamp_fraction(x) * (w - 1));
  std::int64_t py = round_saturated(clamp_fraction(y) * (h - 1));
  return AbsolutePoint{static_cast<std::int32_t>(absolute_from_pixel(px, w)),
                       static_cast<std::int32_t>(absolute_from_pixel(py, h))};
}

std::uint64_t pack_area(const ScreenArea& a) {
  if (a.width <= 0 || a.height <= 0) return 0;
  auto position = [](std::int32_t v) { return static_cast<std::uint64_t>(std::clamp(v, -32768, 32767) + 32768); };
  auto side = [](std::int32_t v) { return static_cast<std::uint64_t>(std::min(v, 65535)); };
  return position(a.left) << 48 | position(a.top) << 32 | side(a.width) << 16 | side(a.height);
}

std::optional<ScreenArea> unpack_area(std::uint64_t p) {
  if (p == 0) return std::nullopt;
  auto position = [](std::uint64_t v) { return static_cast<std::int32_t>(v & 0xFFFF) - 32768; };
  return ScreenArea{position(p >> 48), position(p >> 32), static_cast<std::int32_t>(p >> 16 & 0xFFFF),
                    static_cast<std::int32_t>(p & 0xFFFF)};
}

Result<AbsolutePoint> absolute_point_in_area(double x, double y, const ScreenArea& area, int w, int h) {
  if (w < 2 || h < 2) return err("invalid screen size");
  // The pixel of the area, kept on the area's visible part (or the screen, when none is).
  auto pixel = [](double f, std::int64_t start, std::int64_t side, std::int64_t screen) {
    std::int64_t p = start + round_saturated(clamp_fraction(f) * static_cast<double>(std::max<std::int64_t>(side - 1, 0)));
    std::int64_t lo = std::max<std::int64_t>(start, 0), hi = std::min(start + side, screen) - 1;
    if (lo > hi) lo = 0, hi = screen - 1;
    return std::clamp(p, lo, hi);
  };
  return AbsolutePoint{static_cast<std::int32_t>(absolute_from_pixel(pixel(x, area.left, area.width, w), w)),
                       static_cast<std::int32_t>(absolute_from_pixel(pixel(y, area.top, area.height, h), h))};
}

std::int32_t pixel_from_absolute(std::int32_t a, int size) {
  if (size < 2) return 0;
  std::int64_t c = std::clamp<std::int64_t>(a, 0, 65535);
  return static_cast<std::int32_t>((c * (size - 1) + 32767) / 65535);
}

std::int32_t wheel_amount(std::int64_t steps) {
  // |steps| <= 2^31 here, so the product cannot overflow 64 bits.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(steps * 120, kI32Min, kI32Max));
}

std::int32_t wheel_steps(std::int32_t amount, std::int32_t max_steps) {
  std::int64_t steps = std::abs(static_cast<std::int64_t>(amount)) / 120;
  return static_cast<std::int32_t>(std::min<std::int64_t>(steps, max_steps));
}

Result<std::uint32_t> mouse_button_flags(std::string_view name, bool down) {
  std::string lower = to_lower_full(name);
  if (lower == "left") return down ? platform::MOUSE_LEFT_DOWN : platform::MOUSE_LEFT_UP;
  if (lower == "right") return down ? platform::MOUSE_RIGHT_DOWN : platform::MOUSE_RIGHT_UP;
  if (lower == "middle") return down ? platform::MOUSE_MIDDLE_DOWN : platform::MOUSE_MIDDLE_UP;
  return err("unknown mouse button: " + lower);
}

Result<void> send_mouse_input(std::int32_t dx, std::int32_t dy, std::uint32_t flags, std::int32_t data) {
  auto r = platform::send_mouse_input(platform::MouseInput{dx, dy, data, flags});
  if (!r) return err("SendInput failed (" + r.error() + ")");
  return {};
}

Result<void> move_mouse_abs(const InputCells& cells, double x, double y) {
  platform::ScreenSize size = platform::primary_screen_size();
  auto area = unpack_area(cells.POINTER_AREA.load(std::memory_order_relaxed));
  auto p = area ? absolute_point_in_area(x, y, *area, size.width, size.height)
                : absolute_point(x, y, size.width, size.height);
  if (!p) return err(p.error());
  return send_mouse_input(p.value().ax, p.value().ay, platform::MOUSE_MOVE | platform::MOUSE_ABSOLUTE, 0);
}

Result<void> send_mouse_button(InputCells& cells, std::string_view name, bool down) {
  auto flags = mouse_button_flags(name, down);
  if (!flags) return err(flags.error());
  auto sent = send_mouse_input(0, 0, flags.value(), 0);
  if (!sent) return sent;
  // Each release flag is its press flag shifted left by one.
  if (down) {
    cells.held_buttons.fetch_or(flags.value());
  } else {
    cells.held_buttons.fetch_and(~(flags.value() >> 1));
  }
  return {};
}

void release_held_buttons(InputCells& cells) {
  std::uint32_t held = cells.held_buttons.exchange(0);
  for (std::uint32_t press : {platform::MOUSE_LEFT_DOWN, platform::MOUSE_RIGHT_DOWN, platform::MOUSE_MIDDLE_DOWN}) {
    if ((held & press) != 0) (void)send_mouse_input(0, 0, press << 1, 0);
  }
}

void store_pointer_target(InputCells& cells, double x, double y) {
  cells.POINTER_TARGET.store(pack_position(x, y), std::memory_order_relaxed);
  cells.POINTER_PENDING.store(true, std::memory_order_release);
  wake_pointer_worker(cells);
}

}  // namespace quorvel::input
