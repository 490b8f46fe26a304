// The window that input is confined to: found as the capturer finds it,
// measured at every event.
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/win_util.h"
#include "platform/windows/window_list_win.h"

namespace quorvel::platform {

Result<std::optional<InputWindow>> find_input_window(std::string_view prefix) {
  auto windows = list_titled_windows();
  if (!windows) return err(windows.error());
  for (const auto& w : windows.value()) {
    if (!w.title.starts_with(prefix)) continue;
    HWND window = reinterpret_cast<HWND>(w.id);
    if (IsIconic(window)) return err("window is not viewable");
    RECT client{};
    POINT origin{0, 0};
    if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin)) return err(win_error_text());
    return std::optional<InputWindow>(
        InputWindow{w.id, ScreenArea{origin.x, origin.y, client.right - client.left, client.bottom - client.top}});
  }
  return std::optional<InputWindow>();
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
