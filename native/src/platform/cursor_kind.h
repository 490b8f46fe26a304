// The kinds of cursor the pointer can show, as the backends tell them: the
// system's standard cursors and `other` for any cursor that is none of them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel::platform {

// The standard cursors in the order they are tried, then `other`.
enum class CursorKind : std::uint8_t {
  hand, ibeam, wait, app_starting, cross, size_we, size_ns, size_nwse, size_nesw, size_all, no, help, arrow,
  other,
};

// The kind a cursor-theme name (X cursor font names, CSS names and the common
// aliases of freedesktop themes) stands for; `other` for any other name,
// such as the empty one of an application's own image.
CursorKind cursor_kind_for_name(std::string_view name);

struct WindowsCursor {
  CursorKind kind;
  int resource;  // the IDC_ number of the Windows cursor
};
// The Windows cursor of every standard kind, in the order of the kinds.
const std::array<WindowsCursor, 13>& windows_cursors();

}  // namespace quorvel::platform
