// The restricted-site browser window.
#pragma once

#include "shell/shell.h"

namespace quorvel::commands {

// Asks the window labelled "restricted-site" to close, if there is one; the
// result of the request is ignored.
void close_restricted_site_window(shell::AppHandle& app);

}  // namespace quorvel::commands
