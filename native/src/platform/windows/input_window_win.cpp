// The window that input is confined to: looked up by its HWND, measured at
// every event.
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/win_util.h"
#include "platform/windows/window_state_win.h"

namespace quorvel::platform {

Result<std::optional<InputWindow>> find_input_window(std::uint64_t id) {
  const WindowState state = window_state(id);
  if (state == WindowState::gone) return std::optional<InputWindow>();
  if (state == WindowState::hidden) return err("window is not viewable");
  HWND window = reinterpret_cast<HWND>(id);
  RECT client{};
  POINT origin{0, 0};
  if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin)) return err(win_error_text());
  return std::optional<InputWindow>(
      InputWindow{id, ScreenArea{origin.x, origin.y, client.right - client.left, client.bottom - client.top}});
}

Result<bool> window_receives_point(std::uint64_t window, std::int32_t x, std::int32_t y) {
  HWND at = WindowFromPoint(POINT{x, y});
  return at != nullptr && GetAncestor(at, GA_ROOT) == reinterpret_cast<HWND>(window);
}

Result<bool> focus_window(std::uint64_t id) {
  HWND window = reinterpret_cast<HWND>(id);
  if (GetForegroundWindow() == window) return true;
  SetForegroundWindow(window);
  return GetForegroundWindow() == window;
}

}  // namespace quorvel::platform
