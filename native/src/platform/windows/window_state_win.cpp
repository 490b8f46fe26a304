/*
 * Sorts a window id into gone, shown or hidden; hidden covers both invisible and minimised
 * windows.
 */
#include "platform/windows/window_state_win.h"

#include <windows.h>

namespace quorvel::platform {

WindowState window_state(std::uint64_t id) {
  HWND window = reinterpret_cast<HWND>(id);
  if (!IsWindow(window)) return WindowState::gone;
  return IsWindowVisible(window) && !IsIconic(window) ? WindowState::shown : WindowState::hidden;
}

}  // namespace quorvel::platform
