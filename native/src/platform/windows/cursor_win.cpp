#include <windows.h>

#include "app/commands/cursor.h"
#include "platform/platform.h"

namespace quorvel::platform {

static_assert(sizeof(CURSORINFO) == 24);

// The current cursor compared by handle with the shared system cursors, loaded
// afresh each time; answered by the keyword of its row, which names its kind.
std::optional<std::string> current_cursor_name() {
  CURSORINFO info{};
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info) || !info.hCursor) return std::nullopt;
  for (const auto& row : cursor_table()) {
    if (LoadCursorW(nullptr, MAKEINTRESOURCEW(row.windows_resource)) == info.hCursor) return std::string(row.keyword);
  }
  return std::string();
}

}  // namespace quorvel::platform
