// Key names from the page mapped to keys, and key presses on the host.
#pragma once

#include <string_view>

#include "common/result.h"
#include "input/input_cells.h"
#include "platform/platform.h"

namespace quorvel::input {

// A name of the key table (compared after full Unicode lower-casing) or a
// single character kept as received; else "unsupported key: " + lower-cased
// name, of a name longer than KEY_NAME_ECHO_BYTES only its start and "…".
Result<platform::InjectKey> map_key(std::string_view name);
inline constexpr std::size_t KEY_NAME_ECHO_BYTES = 64;

// Presses (down) or releases the key named `name` through INPUT_INJECTOR,
// holding its lock from the lookup to the end of the injection. A press past
// HELD_KEYS_MAX held keys also releases the one held longest.
Result<void> inject_key(InputCells& cells, std::string_view name, bool down);

// Releases, last pressed first, every key that inject_key pressed and nothing
// released since, so a viewer who leaves does not leave them held down.
void release_held_keys(InputCells& cells);

}  // namespace quorvel::input
