/*
 * Carries out one remote input event, either on the whole desktop or, while a restricted site
 * window is the capture target, on that window's page. inject_input and set_pointer pick the route
 * on every call by reading state.capture->capture_window, so a target change made by the
 * restricted-site commands applies from the next event. The desktop route visits the event variant
 * and calls the mouse and key helpers, which keep held buttons and keys in the shared InputCells.
 * The site route first turns the event into a list of ViewInput values. It then checks that the
 * window under the restricted label still has the target's native id before sending any of them.
 */
#include "app/commands/input.h"

#include <type_traits>
#include <vector>

#include "app/commands/restricted_site.h"
#include "common/text.h"
#include "input/keys.h"
#include "input/mouse.h"
#include "input/pointer_worker.h"
#include "platform/platform.h"

namespace quorvel::commands {
namespace {

// Folds one step's outcome into the command's answer: JSON null on success, otherwise the step's
// error text unchanged.
Result<Json> answer(const Result<void>& r) {
  if (!r) return err(r.error());
  return Json(nullptr);
}

// A press or release, first moving to the position when it has both
// coordinates; a held button is released even where the move is refused.
template <typename ButtonEvent>
Result<void> button_event(input::InputCells& cells, const ButtonEvent& e, bool down) {
  if (e.x && e.y) {
    auto moved = input::move_mouse_abs(*e.x, *e.y);
    // A failed move ends a press at once. It also ends a release unless the cells record the
    // button as held, in which case the release still goes out at the current pointer position.
    if (!moved && (down || !input::holds_mouse_button(cells, e.button))) return moved;
  }
  return input::send_mouse_button(cells, e.button, down);
}

// The whole screen's input: the desktop's own input system.
Result<void> inject_on_desktop(input::InputCells& cells, const input::InputEvent& event) {
  // Each alternative of the variant gets its own compile-time branch. The static_assert in the
  // last branch turns a new event type without a branch into a build error.
  return std::visit(
      [&cells](const auto& e) -> Result<void> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, input::MouseMove>) {
          // The position is recorded as the pointer worker's target, as set_pointer does, and the
          // pointer is also moved there at once.
          input::store_pointer_target(cells, e.x, e.y);
          return input::move_mouse_abs(e.x, e.y);
        } else if constexpr (std::is_same_v<T, input::MouseDown>) {
          return button_event(cells, e, true);
        } else if constexpr (std::is_same_v<T, input::MouseUp>) {
          return button_event(cells, e, false);
        } else if constexpr (std::is_same_v<T, input::MouseClick>) {
          // A click carries no position, so it presses and releases wherever the pointer already
          // is. If the press fails, no release is sent.
          auto pressed = input::send_mouse_button(cells, e.button, true);
          if (!pressed) return pressed;
          return input::send_mouse_button(cells, e.button, false);
        } else if constexpr (std::is_same_v<T, input::MouseScroll>) {
          // Vertical goes first, then horizontal, and a failed vertical step skips the horizontal
          // one. Example: dy 3, dx 0 sends one vertical wheel of -3 and nothing else.
          if (e.dy != 0) {
            // The page's dy grows downwards; a wheel step away from the user scrolls up.
            auto r = input::send_mouse_wheel(platform::WheelAxis::vertical, -std::int64_t{e.dy});
            if (!r) return r;
          }
          if (e.dx != 0) return input::send_mouse_wheel(platform::WheelAxis::horizontal, e.dx);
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

using shell::ViewInput;

// A position is set only when both x and y are present; with either missing, has_position is not
// touched here.
ViewInput pointer_input(ViewInput::Kind kind, const std::optional<double>& x, const std::optional<double>& y) {
  ViewInput v;
  v.kind = kind;
  if (x && y) {
    v.has_position = true;
    v.x = *x;
    v.y = *y;
  }
  return v;
}

// An unknown button name fails with input::mouse_button's error before any ViewInput is built.
Result<ViewInput> button_input(ViewInput::Kind kind, const std::string& name, const std::optional<double>& x,
                               const std::optional<double>& y) {
  auto button = input::mouse_button(name);
  if (!button) return err(button.error());
  ViewInput v = pointer_input(kind, x, y);
  v.button = button.value();
  return v;
}

// The key name is mapped through input::map_key; an unknown name gives that function's error.
Result<ViewInput> key_input(ViewInput::Kind kind, const std::string& name) {
  auto key = input::map_key(name);
  if (!key) return err(key.error());
  ViewInput v;
  v.kind = kind;
  v.key = key.value();
  return v;
}

// One event as the site window's page takes it.
Result<std::vector<ViewInput>> view_inputs(const input::InputEvent& event) {
  using Kind = ViewInput::Kind;
  using List = std::vector<ViewInput>;
  // Wraps one fallible ViewInput as a one-element list and passes its error through.
  auto one = [](Result<ViewInput> v) -> Result<List> {
    if (!v) return err(v.error());
    return List{v.value()};
  };
  return std::visit(
      [&](const auto& e) -> Result<List> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, input::MouseMove>) {
          return List{pointer_input(Kind::move, e.x, e.y)};
        } else if constexpr (std::is_same_v<T, input::MouseDown>) {
          return one(button_input(Kind::press, e.button, e.x, e.y));
        } else if constexpr (std::is_same_v<T, input::MouseUp>) {
          return one(button_input(Kind::release, e.button, e.x, e.y));
        } else if constexpr (std::is_same_v<T, input::MouseClick>) {
          // A click becomes a press plus a copy of it turned into a release, both without a
          // position, so the page sees them wherever its pointer already is.
          auto press = button_input(Kind::press, e.button, std::nullopt, std::nullopt);
          if (!press) return err(press.error());
          ViewInput release = press.value();
          release.kind = Kind::release;
          return List{press.value(), release};
        } else if constexpr (std::is_same_v<T, input::MouseScroll>) {
          // A single wheel input carries both axes, and an axis of zero is still included, unlike
          // the desktop route, which sends each non-zero axis as its own step.
          ViewInput v = pointer_input(Kind::wheel, std::nullopt, std::nullopt);
          // The page's dy grows downwards; a wheel step away from the user scrolls up.
          v.wheel_vertical = -std::int64_t{e.dy};
          v.wheel_horizontal = e.dx;
          return List{v};
        } else if constexpr (std::is_same_v<T, input::KeyDown>) {
          return one(key_input(Kind::key_down, e.key));
        } else {
          static_assert(std::is_same_v<T, input::KeyUp>);
          return one(key_input(Kind::key_up, e.key));
        }
      },
      event);
}

// A restricted viewer's input goes to the site window's page inside the
// program and nowhere else; once that window is gone it is refused.
Result<void> send_to_site(shell::AppHandle& app, std::uint64_t id, const std::vector<ViewInput>& inputs) {
  // A window found by label counts only if its native id equals the capture target's id. A missing
  // window, a failed id query or a different id all get the same refusal.
  auto window = app.get_window(RESTRICTED_SITE_LABEL);
  auto current = window ? window->native_id() : Result<std::uint64_t>(err("no site window"));
  if (!current || current.value() != id) {
    return err("input refused: restricted window not found (" + window_id_text(id) + ")");
  }
  // Inputs are sent in order and stop at the first failure; any earlier ones in the list, such as
  // a click's press, have already reached the page.
  for (const auto& v : inputs) {
    if (auto sent = window->send_input(v); !sent) return err("input refused: " + sent.error());
  }
  return {};
}

}  // namespace

Result<InputEventArg> read_input_event(const Json& value) { return input::deserialize_input_event(value); }

Result<Json> inject_input(AppState& state, shell::AppHandle& app, const InputEventArg& event) {
  // A set window id sends the event to the site page; no id sends it to the desktop.
  if (auto site = state.capture->capture_window.get()) {
    auto inputs = view_inputs(event);
    if (!inputs) return err(inputs.error());
    return answer(send_to_site(app, *site, inputs.value()));
  }
  return answer(inject_on_desktop(*state.input, event));
}

Result<Json> set_pointer(AppState& state, shell::AppHandle& app, double x, double y) {
  if (auto site = state.capture->capture_window.get()) {
    return answer(send_to_site(app, *site, {pointer_input(ViewInput::Kind::move, x, y)}));
  }
  // On the desktop only the target is stored here; the pointer worker does the moving later.
  input::store_pointer_target(*state.input, x, y);
  return Json(nullptr);
}

}  // namespace quorvel::commands
