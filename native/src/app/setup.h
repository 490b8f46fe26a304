// The shell's start-up hook: runs once the main window is open.
#pragma once

#include "common/result.h"
#include "shell/shell.h"

namespace quorvel {

inline constexpr const char* HOST_ONLY_TITLE = "Quorvel Host";

// In host-only mode the main window reads "Quorvel Host"; nothing else changes.
Result<void> setup_app(shell::AppHandle& app);
Result<void> setup_app_for(shell::AppHandle& app, bool host_only);

}  // namespace quorvel
