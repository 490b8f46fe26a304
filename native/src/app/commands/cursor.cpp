/*
 * Maps the platform's cursor kind to the CSS cursor keyword the viewer shows, and answers the
 * cursor-shape command with the keyword for the current cursor.
 */
#include "app/commands/cursor.h"

#include "platform/platform.h"

namespace quorvel::commands {

std::string cursor_keyword(std::optional<platform::CursorKind> kind) {
  using platform::CursorKind;
  if (!kind) return "default";
  switch (*kind) {
    case CursorKind::hand: return "pointer";
    case CursorKind::ibeam: return "text";
    // Both wait and app_starting show as "progress".
    case CursorKind::wait: return "progress";
    case CursorKind::app_starting: return "progress";
    case CursorKind::cross: return "crosshair";
    case CursorKind::size_we: return "ew-resize";
    case CursorKind::size_ns: return "ns-resize";
    case CursorKind::size_nwse: return "nwse-resize";
    case CursorKind::size_nesw: return "nesw-resize";
    case CursorKind::size_all: return "move";
    case CursorKind::no: return "not-allowed";
    case CursorKind::help: return "help";
    case CursorKind::arrow: return "default";
    case CursorKind::other: return "pointer";
  }
  // Reached only for a value outside the enum, which is shown like other non-standard cursors.
  return "pointer";
}

Result<Json> get_cursor_shape() { return Json(cursor_keyword(platform::current_cursor_kind())); }

}  // namespace quorvel::commands
