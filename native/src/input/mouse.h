// Pointer moves, mouse buttons and the wheel on the primary screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "common/screen_area.h"
#include "input/input_cells.h"

namespace quorvel::input {

// --- arithmetic of the records -------------------------------------------

// A fraction of the screen as 0..65535: above 1 is 65535, below 0 is 0,
// otherwise rounded with halves away from zero.
std::uint16_t pack_coordinate(double v);
// X << 16 | Y, as POINTER_TARGET holds it.
std::uint64_t pack_position(double x, double y);

struct AbsolutePoint {
  std::int32_t ax = 0;
  std::int32_t ay = 0;
};
// The absolute 0..65535 coordinates that land on the pixel nearest to the
// fractions x, y (clamped to 0..1) of a w x h screen; "invalid screen size"
// when either side is below 2 pixels.
Result<AbsolutePoint> absolute_point(double x, double y, int w, int h);
// A captured window's place (ScreenArea, now in common/screen_area.h) as one
// word for POINTER_AREA: 0 for none (an area without pixels); positions
// beyond -32768..32767 and sides beyond 65535 are clamped.
std::uint64_t pack_area(const ScreenArea& area);
std::optional<ScreenArea> unpack_area(std::uint64_t packed);
// As absolute_point, for the fractions x, y of `area` on a w x h screen: the
// pixel stays inside the part of the area that is on the screen.
Result<AbsolutePoint> absolute_point_in_area(double x, double y, const ScreenArea& area, int w, int h);

// The pixel an absolute coordinate lands on across `size` pixels; the inverse
// of absolute_point for every pixel. Coordinates outside 0..65535 land on the edge.
std::int32_t pixel_from_absolute(std::int32_t a, int size);

// Wheel amount for a number of steps (120 per step), saturated to 32 bits.
std::int32_t wheel_amount(std::int64_t steps);
// Whole steps in a wheel amount, at most `max_steps`.
std::int32_t wheel_steps(std::int32_t amount, std::int32_t max_steps);

// The record flags pressing (down) or releasing one button named "left",
// "right" or "middle" in any case; else "unknown mouse button: " + lower-cased name.
Result<std::uint32_t> mouse_button_flags(std::string_view name, bool down);

// --- injection -------------------------------------------------------------

// Sends one mouse record; "SendInput failed (...)" with the system's text.
Result<void> send_mouse_input(std::int32_t dx, std::int32_t dy, std::uint32_t flags, std::int32_t data);
// Absolute move to the fractions x, y of the primary screen, whose size is
// asked at every call, or of POINTER_AREA while a window is captured.
Result<void> move_mouse_abs(const InputCells& cells, double x, double y);
// Presses (down) or releases one named button where the pointer is.
Result<void> send_mouse_button(InputCells& cells, std::string_view name, bool down);
// Releases every button that send_mouse_button pressed and nothing released since.
void release_held_buttons(InputCells& cells);

// Stores a position for the pointer worker: target first, then the pending flag.
void store_pointer_target(InputCells& cells, double x, double y);

}  // namespace quorvel::input
