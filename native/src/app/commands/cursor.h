// The host pointer's shape as a CSS cursor keyword, for the viewer to show.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "common/result.h"

namespace quorvel {

// The system's standard cursors, in the order they are tried.
enum class CursorKind { hand, ibeam, wait, app_starting, cross, size_we, size_ns, size_nwse, size_nesw, size_all, no, help, arrow };

struct CursorRow {
  CursorKind kind;
  int windows_resource;  // the IDC_ number of the Windows cursor
  const char* keyword;   // CSS cursor keyword answered for it
};

const std::array<CursorRow, 13>& cursor_table();

// The kind a cursor-theme name stands for; absent for names outside the table.
std::optional<CursorKind> cursor_kind_for_name(std::string_view name);
// The keyword for the current cursor's name: "default" when there is no
// cursor, "pointer" for any cursor that is not one of the standard ones.
std::string cursor_keyword_for_name(const std::optional<std::string>& name);

Result<Json> get_cursor_shape();

}  // namespace quorvel
