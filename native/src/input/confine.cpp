#include "input/confine.h"

#include <bit>
#include <mutex>

#include "common/text.h"
#include "platform/platform.h"
#include "platform/pointer_pixel.h"

namespace quorvel::input {
namespace {

constexpr std::uint64_t kNoPosition = ~std::uint64_t{0};

// A position as the two fractions' float bits, x high.
std::uint64_t keep(double x, double y) {
  return std::uint64_t{std::bit_cast<std::uint32_t>(static_cast<float>(x))} << 32 |
         std::bit_cast<std::uint32_t>(static_cast<float>(y));
}
double part(std::uint64_t kept, int shift) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(kept >> shift));
}

Error refused(const std::string& why) { return err("input refused: " + why); }

Result<platform::InputWindow> find_window(std::uint64_t id) {
  auto found = platform::find_input_window(id);
  if (!found) return refused(found.error());
  if (!found.value()) return refused("restricted window not found (" + window_id_text(id) + ")");
  return *found.value();
}

// The pixel at fractions x, y of the window, when nothing lies over it there.
Result<platform::PixelPoint> reachable_pixel(std::uint64_t id, double x, double y) {
  auto window = find_window(id);
  if (!window) return err(window.error());
  auto pixel = platform::window_pixel(x, y, window.value().area, platform::virtual_screen());
  if (!pixel) return err(pixel.error());
  auto open = platform::window_receives_point(window.value().id, pixel.value().x, pixel.value().y);
  if (!open) return refused(open.error());
  if (!open.value()) return refused("another window lies over the restricted window there");
  return pixel.value();
}

}  // namespace

void confine_input(InputCells& cells, std::optional<std::uint64_t> window) {
  // Between two turns of the pointer worker; a target stored for the old
  // window never lands in the new place.
  std::lock_guard<std::mutex> turn(cells.pointer_turn);
  cells.POINTER_PENDING.store(false);
  cells.confine_to.set(window);
  cells.confined_position.store(kNoPosition);
}

std::optional<std::uint64_t> confined_to(InputCells& cells) { return cells.confine_to.get(); }

Result<void> check_confining_window(std::uint64_t id) {
  auto window = find_window(id);
  if (!window) return err(window.error());
  return {};
}

Result<void> move_confined(InputCells& cells, std::uint64_t window, double x, double y) {
  auto pixel = reachable_pixel(window, x, y);
  if (!pixel) return err(pixel.error());
  auto moved = platform::move_pointer_to(pixel.value().x, pixel.value().y);
  if (moved) cells.confined_position.store(keep(x, y));
  return moved;
}

Result<void> place_for_action(InputCells& cells, std::uint64_t window) {
  const std::uint64_t p = cells.confined_position.load();
  if (p == kNoPosition) return refused("no pointer position in the restricted window yet");
  return move_confined(cells, window, part(p, 32), part(p, 0));
}

Result<void> focus_for_key(std::uint64_t id) {
  auto window = find_window(id);
  if (!window) return err(window.error());
  auto focused = platform::focus_window(window.value().id);
  if (!focused) return refused(focused.error());
  if (!focused.value()) return refused("the restricted window cannot take the keyboard focus");
  return {};
}

Result<void> hold_for_window(std::uint64_t id, platform::InputDevice device,
                             const std::function<Result<void>()>& send) {
  auto window = find_window(id);
  if (!window) return err(window.error());
  bool ran = false;
  auto held = platform::hold_input(window.value().id, device, [&] {
    ran = true;
    return send();
  });
  if (!held && !ran) return refused(held.error());
  return held;
}

}  // namespace quorvel::input
