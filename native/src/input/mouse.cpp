/*
 * Packs screen fractions for the pointer worker, maps button names, and sends button and wheel
 * input through the platform layer. send_mouse_button keeps InputCells::held_buttons as a bitmask
 * of pressed buttons, so holds_mouse_button can answer and release_held_buttons can undo them.
 */
#include "input/mouse.h"

#include <algorithm>
#include <cmath>

#include "common/unicode_case.h"

namespace quorvel::input {
namespace {

// The bit of one button in InputCells::held_buttons.
std::uint32_t button_bit(platform::MouseButton button) { return 1u << static_cast<unsigned>(button); }

}  // namespace

// For example, 0.5 gives round(32767.5) = 32768. NaN fails both comparisons and packs to 0.
std::uint16_t pack_coordinate(double v) {
  if (v > 1) return 65535;
  return static_cast<std::uint16_t>(std::round((v > 0 ? v : 0) * 65535.0));
}

// X takes the high 16 bits, so (1, 0) packs to 0xFFFF0000.
std::uint64_t pack_position(double x, double y) {
  return static_cast<std::uint64_t>(pack_coordinate(x)) << 16 | pack_coordinate(y);
}

Result<platform::MouseButton> mouse_button(std::string_view name) {
  std::string lower = to_lower_full(name);
  if (lower == "left") return platform::MouseButton::left;
  if (lower == "right") return platform::MouseButton::right;
  if (lower == "middle") return platform::MouseButton::middle;
  return err("unknown mouse button: " + lower);
}

Result<void> move_mouse_abs(double x, double y) {
  return platform::move_pointer(x, y);
}

Result<void> send_mouse_button(InputCells& cells, std::string_view name, bool down) {
  auto button = mouse_button(name);
  if (!button) return err(button.error());
  // The bit changes only after the platform call succeeds, so a failed press is never recorded as
  // held.
  auto sent = platform::press_mouse_button(button.value(), down);
  if (!sent) return sent;
  if (down) {
    cells.held_buttons.fetch_or(button_bit(button.value()));
  } else {
    cells.held_buttons.fetch_and(~button_bit(button.value()));
  }
  return {};
}

bool holds_mouse_button(InputCells& cells, std::string_view name) {
  auto button = mouse_button(name);
  // An unknown name counts as not held.
  return button && (cells.held_buttons.load() & button_bit(button.value())) != 0;
}

void release_held_buttons(InputCells& cells) {
  // exchange reads and clears every bit in one step. Release failures are ignored.
  std::uint32_t held = cells.held_buttons.exchange(0);
  for (auto button : {platform::MouseButton::left, platform::MouseButton::right, platform::MouseButton::middle}) {
    if ((held & button_bit(button)) != 0) (void)platform::press_mouse_button(button, false);
  }
}

Result<void> send_mouse_wheel(platform::WheelAxis axis, std::int64_t steps) {
  return platform::turn_mouse_wheel(axis, steps);
}

}  // namespace quorvel::input
