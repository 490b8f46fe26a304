// Remote input commands: inject_input and set_pointer.
#pragma once

#include "app/app_state.h"
#include "common/json_util.h"
#include "common/result.h"
#include "input/input_event.h"

namespace quorvel::commands {

// The `event` argument as the dispatcher hands it over, read from its JSON value.
using InputEventArg = input::InputEvent;
Result<InputEventArg> read_input_event(const Json& value);

// Carries out one input event; answers null or the failing step's error text.
Result<Json> inject_input(AppState& state, const InputEventArg& event);

// Leaves the position for the pointer worker; never moves the pointer itself.
// While input is confined to a window that is not there, refuses instead.
Result<Json> set_pointer(AppState& state, double x, double y);

}  // namespace quorvel::commands
