/*
 * Lists top-level windows through EnumWindows, with add_window deciding for each window whether it
 * is kept.
 */
#include "platform/windows/window_list_win.h"

#include <windows.h>

#include <string>

#include "platform/windows/win_util.h"

namespace quorvel::platform {
namespace {

BOOL CALLBACK add_window(HWND window, LPARAM param) {
  auto* list = reinterpret_cast<std::vector<WindowInfo>*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  int length = GetWindowTextLengthW(window);
  // Tool windows are skipped only when they have no title.
  if (length == 0 && (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)) return TRUE;
  RECT frame{};
  // A window with an empty frame is skipped unless it is minimised; if GetWindowRect fails, the
  // window is kept.
  if (!IsIconic(window) && GetWindowRect(window, &frame) && (frame.right <= frame.left || frame.bottom <= frame.top)) {
    return TRUE;
  }
  // One extra slot holds the terminator; the title is then cut to what GetWindowTextW copied,
  // which can differ from the length read above.
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  int n = GetWindowTextW(window, title.data(), length + 1);
  title.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
  auto text = from_wide_strict(title);
  // A title that is not valid UTF-16 drops only this window; the enumeration goes on.
  if (!text) return TRUE;
  list->push_back({reinterpret_cast<std::uint64_t>(window), std::move(*text)});
  return TRUE;
}

}  // namespace

Result<std::vector<WindowInfo>> list_titled_windows() {
  std::vector<WindowInfo> list;
  if (!EnumWindows(add_window, reinterpret_cast<LPARAM>(&list))) return err(win_error_text());
  return list;
}

}  // namespace quorvel::platform
