/*
 * Maps cursor-theme names to CursorKind values and lists the Windows cursor resource for each
 * standard kind. cursor_kind_for_name scans kNames in order with exact, case-sensitive comparison,
 * so several aliases share one kind and any unknown or empty name yields CursorKind::other.
 * windows_cursors hands out one function-local constant table whose entries follow the order of
 * the kinds, from hand to arrow.
 */
#include "platform/cursor_kind.h"

#include <utility>

namespace quorvel::platform {
namespace {

// Cursor-theme names (X cursor font names, CSS names and the common aliases of
// freedesktop themes) for each standard cursor.
constexpr std::pair<std::string_view, CursorKind> kNames[] = {
    {"hand1", CursorKind::hand},
    {"hand2", CursorKind::hand},
    {"hand", CursorKind::hand},
    {"pointer", CursorKind::hand},
    {"pointing_hand", CursorKind::hand},
    {"xterm", CursorKind::ibeam},
    {"text", CursorKind::ibeam},
    {"ibeam", CursorKind::ibeam},
    {"vertical-text", CursorKind::ibeam},
    {"watch", CursorKind::wait},
    {"wait", CursorKind::wait},
    {"left_ptr_watch", CursorKind::app_starting},
    {"progress", CursorKind::app_starting},
    {"half-busy", CursorKind::app_starting},
    {"crosshair", CursorKind::cross},
    {"cross", CursorKind::cross},
    {"tcross", CursorKind::cross},
    {"sb_h_double_arrow", CursorKind::size_we},
    {"h_double_arrow", CursorKind::size_we},
    {"ew-resize", CursorKind::size_we},
    {"col-resize", CursorKind::size_we},
    {"size_hor", CursorKind::size_we},
    {"left_side", CursorKind::size_we},
    {"right_side", CursorKind::size_we},
    {"e-resize", CursorKind::size_we},
    {"w-resize", CursorKind::size_we},
    {"sb_v_double_arrow", CursorKind::size_ns},
    {"v_double_arrow", CursorKind::size_ns},
    {"ns-resize", CursorKind::size_ns},
    {"row-resize", CursorKind::size_ns},
    {"size_ver", CursorKind::size_ns},
    {"top_side", CursorKind::size_ns},
    {"bottom_side", CursorKind::size_ns},
    {"n-resize", CursorKind::size_ns},
    {"s-resize", CursorKind::size_ns},
    {"nwse-resize", CursorKind::size_nwse},
    {"bd_double_arrow", CursorKind::size_nwse},
    {"size_fdiag", CursorKind::size_nwse},
    {"top_left_corner", CursorKind::size_nwse},
    {"bottom_right_corner", CursorKind::size_nwse},
    {"nw-resize", CursorKind::size_nwse},
    {"se-resize", CursorKind::size_nwse},
    {"nesw-resize", CursorKind::size_nesw},
    {"fd_double_arrow", CursorKind::size_nesw},
    {"size_bdiag", CursorKind::size_nesw},
    {"top_right_corner", CursorKind::size_nesw},
    {"bottom_left_corner", CursorKind::size_nesw},
    {"ne-resize", CursorKind::size_nesw},
    {"sw-resize", CursorKind::size_nesw},
    {"fleur", CursorKind::size_all},
    {"move", CursorKind::size_all},
    {"all-scroll", CursorKind::size_all},
    {"size_all", CursorKind::size_all},
    {"not-allowed", CursorKind::no},
    {"no-drop", CursorKind::no},
    {"crossed_circle", CursorKind::no},
    {"forbidden", CursorKind::no},
    {"circle", CursorKind::no},
    {"question_arrow", CursorKind::help},
    {"help", CursorKind::help},
    {"whats_this", CursorKind::help},
    {"left_ptr_help", CursorKind::help},
    {"left_ptr", CursorKind::arrow},
    {"default", CursorKind::arrow},
    {"arrow", CursorKind::arrow},
    {"top_left_arrow", CursorKind::arrow},
};

}  // namespace

// Linear scan over the table. Each name appears once, so the first match is the only one.
// Comparison is byte for byte, so 'Hand' and 'HAND' give other.
CursorKind cursor_kind_for_name(std::string_view name) {
  for (const auto& [n, kind] : kNames)
    if (n == name) return kind;
  return CursorKind::other;
}

// The array size 13 must equal the number of kinds before other. Entries run in the enum's order,
// so kCursors[i].kind is the kind whose value is i.
const std::array<WindowsCursor, 13>& windows_cursors() {
  // Being static and constexpr, the table is built at compile time and lives for the whole
  // program, so the returned reference never dangles.
  static constexpr std::array<WindowsCursor, 13> kCursors = {{
      {CursorKind::hand, 32649},
      {CursorKind::ibeam, 32513},
      {CursorKind::wait, 32514},
      {CursorKind::app_starting, 32650},
      {CursorKind::cross, 32515},
      {CursorKind::size_we, 32644},
      {CursorKind::size_ns, 32645},
      {CursorKind::size_nwse, 32642},
      {CursorKind::size_nesw, 32643},
      {CursorKind::size_all, 32646},
      {CursorKind::no, 32648},
      {CursorKind::help, 32651},
      {CursorKind::arrow, 32512},
  }};
  return kCursors;
}

}  // namespace quorvel::platform
