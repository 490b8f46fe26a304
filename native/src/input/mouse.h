// Pointer moves, mouse buttons and the wheel on the primary screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "input/input_cells.h"
#include "platform/platform.h"

namespace quorvel::input {

// A fraction of the screen as 0..65535: above 1 is 65535, below 0 is 0,
// otherwise rounded with halves away from zero.
std::uint16_t pack_coordinate(double v);
// X << 16 | Y, as POINTER_TARGET holds it.
std::uint64_t pack_position(double x, double y);

// The button named "left", "right" or "middle" in any case; else
// "unknown mouse button: " + lower-cased name.
Result<platform::MouseButton> mouse_button(std::string_view name);

// Absolute move to the fractions x, y of the primary screen, whose size is
// asked at every call.
Result<void> move_mouse_abs(double x, double y);
// Presses (down) or releases one named button where the pointer is.
Result<void> send_mouse_button(InputCells& cells, std::string_view name, bool down);
// Whether the named button is held down (pressed by send_mouse_button and not released since).
bool holds_mouse_button(InputCells& cells, std::string_view name);
// Releases every button that send_mouse_button pressed and nothing released since.
void release_held_buttons(InputCells& cells);
// Turns the wheel by whole steps where the pointer is: vertical steps positive
// away from the user, horizontal ones to the right.
Result<void> send_mouse_wheel(platform::WheelAxis axis, std::int64_t steps);

}  // namespace quorvel::input
