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
// While a site window is the capture target (a viewer limited to sites), the
// event goes to that window's page inside the program, positions being
// fractions of the window; once the window is gone it is refused with
// "input refused: restricted window not found ({id})".
Result<Json> inject_input(AppState& state, shell::AppHandle& app, const InputEventArg& event);

// Leaves the position for the pointer worker; never moves the pointer itself.
// For a site window, moves over its page at once (as inject_input).
Result<Json> set_pointer(AppState& state, shell::AppHandle& app, double x, double y);

}  // namespace quorvel::commands
