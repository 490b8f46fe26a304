// Input confined to one window (the restricted-site window): every pointer
// position is a fraction of that window, measured when the event is
// injected; buttons and the wheel act only at the last position inside it,
// and only where no other window lies over it; keys go only to it. Events
// that cannot land in it are refused, never sent elsewhere, except the
// release of a key or button the viewer holds down (input/keys.h, input/mouse.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "common/result.h"
#include "input/input_cells.h"
#include "platform/platform.h"

namespace quorvel::input {

// Confines input to the window with the system's id `window`, or frees it
// (none); either way the last position and a pointer target still pending are
// forgotten. Waits for a move of the pointer worker under way.
void confine_input(InputCells& cells, std::optional<std::uint64_t> window);
// The window input is confined to now, if any.
std::optional<std::uint64_t> confined_to(InputCells& cells);

// Fails with the refusal text unless the window is there now: "input refused:
// restricted window not found ({id})" once it is gone, never another window.
Result<void> check_confining_window(std::uint64_t window);
// Moves onto the fractions x, y of the window and remembers them.
Result<void> move_confined(InputCells& cells, std::uint64_t window, double x, double y);
// Moves back onto the last position inside the window, before a button or
// the wheel acts there.
Result<void> place_for_action(InputCells& cells, std::uint64_t window);
// Gives the window the keyboard focus before a key goes out.
Result<void> focus_for_key(std::uint64_t window);
// Runs `send` with `device` held for the window (platform::hold_input);
// without running it, fails with the refusal text when the window is not
// there or the device cannot be held.
Result<void> hold_for_window(std::uint64_t window, platform::InputDevice device,
                             const std::function<Result<void>()>& send);

}  // namespace quorvel::input
