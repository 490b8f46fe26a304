#include <windows.h>

#include "platform/cursor_kind.h"
#include "platform/platform.h"

namespace quorvel::platform {

static_assert(sizeof(CURSORINFO) == 24);

// The current cursor compared by handle with the shared system cursors, loaded
// afresh each time.
std::optional<CursorKind> current_cursor_kind() {
  CURSORINFO info{};
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info) || !info.hCursor) return std::nullopt;
  for (const auto& cursor : windows_cursors()) {
    if (LoadCursorW(nullptr, MAKEINTRESOURCEW(cursor.resource)) == info.hCursor) return cursor.kind;
  }
  return CursorKind::other;
}

}  // namespace quorvel::platform
