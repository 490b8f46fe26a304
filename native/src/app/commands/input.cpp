#include "app/commands/input.h"

#include <type_traits>

#include "input/confine.h"
#include "input/keys.h"
#include "input/mouse.h"
#include "input/pointer_worker.h"
#include "platform/platform.h"

namespace quorvel::commands {
namespace {

Result<Json> answer(const Result<void>& r) {
  if (!r) return err(r.error());
  return Json(nullptr);
}

// A press or release, first moving to the position when it has both
// coordinates; a held button is released even where the move is refused.
template <typename ButtonEvent>
Result<void> button_event(input::InputCells& cells, const ButtonEvent& e, bool down) {
  if (e.x && e.y) {
    auto moved = input::move_mouse_abs(cells, *e.x, *e.y);
    if (!moved && (down || !input::holds_mouse_button(cells, e.button))) return moved;
  }
  return input::send_mouse_button(cells, e.button, down);
}

Result<void> carry_out(input::InputCells& cells, const input::InputEvent& event) {
  return std::visit(
      [&cells](const auto& e) -> Result<void> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, input::MouseMove>) {
          input::store_pointer_target(cells, e.x, e.y);
          return input::move_mouse_abs(cells, e.x, e.y);
        } else if constexpr (std::is_same_v<T, input::MouseDown>) {
          return button_event(cells, e, true);
        } else if constexpr (std::is_same_v<T, input::MouseUp>) {
          return button_event(cells, e, false);
        } else if constexpr (std::is_same_v<T, input::MouseClick>) {
          auto pressed = input::send_mouse_button(cells, e.button, true);
          if (!pressed) return pressed;
          return input::send_mouse_button(cells, e.button, false);
        } else if constexpr (std::is_same_v<T, input::MouseScroll>) {
          if (e.dy != 0) {
            // The page's dy grows downwards; a wheel step away from the user scrolls up.
            auto r = input::send_mouse_wheel(cells, platform::WheelAxis::vertical, -std::int64_t{e.dy});
            if (!r) return r;
          }
          if (e.dx != 0) {
            return input::send_mouse_wheel(cells, platform::WheelAxis::horizontal, e.dx);
          }
          return {};
        } else if constexpr (std::is_same_v<T, input::KeyDown>) {
          return input::inject_key(cells, e.key, true);
        } else {
          static_assert(std::is_same_v<T, input::KeyUp>);
          return input::inject_key(cells, e.key, false);
        }
      },
      event);
}

}  // namespace

Result<InputEventArg> read_input_event(const Json& value) { return input::deserialize_input_event(value); }

Result<Json> inject_input(AppState& state, const InputEventArg& event) {
  return answer(carry_out(*state.input, event));
}

Result<Json> set_pointer(AppState& state, double x, double y) {
  // The worker's move is confined itself; the page hears here that the window is gone.
  if (auto window = input::confined_to(*state.input)) {
    if (auto there = input::check_confining_window(*window); !there) return err(there.error());
  }
  input::store_pointer_target(*state.input, x, y);
  return Json(nullptr);
}

}  // namespace quorvel::commands
