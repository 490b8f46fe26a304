// The host pointer's shape as a CSS cursor keyword, for the viewer to show.
#pragma once

#include <optional>
#include <string>

#include "common/json_util.h"
#include "common/result.h"
#include "platform/cursor_kind.h"

namespace quorvel::commands {

// The keyword for the kind of the current cursor: "default" when there is no
// cursor, "pointer" for any cursor that is not one of the standard ones.
std::string cursor_keyword(std::optional<platform::CursorKind> kind);

Result<Json> get_cursor_shape();

}  // namespace quorvel::commands
