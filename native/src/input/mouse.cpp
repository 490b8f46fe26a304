#include "input/mouse.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "common/unicode_case.h"
#include "input/confine.h"

namespace quorvel::input {
namespace {

// The bit of one button in InputCells::held_buttons.
std::uint32_t button_bit(platform::MouseButton button) { return 1u << static_cast<unsigned>(button); }

// A button or the wheel acts where the pointer is: in a confined session, at
// the viewer's last position inside the window, wherever the host's pointer
// went, with the pointer held for the window. A button's release that
// `lets_go` of a held one acts where the pointer is when it can do neither.
Result<void> act_in_place(InputCells& cells, bool lets_go, const std::function<Result<void>()>& act) {
  auto window = confined_to(cells);
  if (!window) return act();
  bool acted = false;
  auto r = hold_for_window(*window, platform::InputDevice::pointer, [&]() -> Result<void> {
    if (auto placed = place_for_action(cells, *window); !placed && !lets_go) return placed;
    acted = true;
    return act();
  });
  if (!r && !acted && lets_go) return act();
  return r;
}

}  // namespace

std::uint16_t pack_coordinate(double v) {
  if (v > 1) return 65535;
  return static_cast<std::uint16_t>(std::round((v > 0 ? v : 0) * 65535.0));
}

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

Result<void> move_mouse_abs(InputCells& cells, double x, double y) {
  if (auto window = confined_to(cells)) {
    return hold_for_window(*window, platform::InputDevice::pointer,
                           [&] { return move_confined(cells, *window, x, y); });
  }
  return platform::move_pointer(x, y);
}

Result<void> send_mouse_button(InputCells& cells, std::string_view name, bool down) {
  auto button = mouse_button(name);
  if (!button) return err(button.error());
  const bool lets_go = !down && (cells.held_buttons.load() & button_bit(button.value())) != 0;
  auto sent = act_in_place(cells, lets_go, [&] { return platform::press_mouse_button(button.value(), down); });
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
  return button && (cells.held_buttons.load() & button_bit(button.value())) != 0;
}

void release_held_buttons(InputCells& cells) {
  std::uint32_t held = cells.held_buttons.exchange(0);
  for (auto button : {platform::MouseButton::left, platform::MouseButton::right, platform::MouseButton::middle}) {
    if ((held & button_bit(button)) != 0) (void)platform::press_mouse_button(button, false);
  }
}

Result<void> send_mouse_wheel(InputCells& cells, platform::WheelAxis axis, std::int64_t steps) {
  return act_in_place(cells, false, [&] { return platform::turn_mouse_wheel(axis, steps); });
}

}  // namespace quorvel::input
