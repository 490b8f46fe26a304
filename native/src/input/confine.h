// Input confined to one window (the restricted-site window): every pointer
// position is a fraction of that window, measured when the event is
// injected; buttons and the wheel act only at the last position inside it,
// and only where no other window lies over it; keys go only to it. Events
// that cannot land in it are refused, never sent elsewhere, except the
// release of a key or button the viewer holds down (input/keys.h, input/mouse.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "input/input_cells.h"
#include "platform/platform.h"

namespace quorvel::input {

// Confines input to the first window whose title begins with `prefix`, or
// frees it (none); either way the last position is forgotten.
void confine_input(InputCells& cells, std::optional<std::string> prefix);
// The prefix input is confined to now, if any.
std::optional<std::string> confined_to(InputCells& cells);

// Fails with the refusal text unless the window is there now.
Result<void> check_confining_window(const std::string& prefix);
// Moves onto the fractions x, y of the window and remembers them.
Result<void> move_confined(InputCells& cells, const std::string& prefix, double x, double y);
// Moves back onto the last position inside the window, before a button or
// the wheel acts there.
Result<void> place_for_action(InputCells& cells, const std::string& prefix);
// Gives the window the keyboard focus before a key goes out.
Result<void> focus_for_key(const std::string& prefix);
// Runs `send` with `device` held for the window (platform::hold_input);
// without running it, fails with the refusal text when the window is not
// there or the device cannot be held.
Result<void> hold_for_window(const std::string& prefix, platform::InputDevice device,
                             const std::function<Result<void>()>& send);

}  // namespace quorvel::input
