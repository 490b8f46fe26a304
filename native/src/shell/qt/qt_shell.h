// The Qt WebEngine shell: windows with web views, the page bridge, the app's
// own origin served from the embedded page, and the event loop.
#pragma once

#include "shell/shell_builder.h"

namespace quorvel::shell {

// Start-up from the program's builder and page to the end of the event loop
// (the context on its own thread, the shell, the loop). Returns the exit code;
// a fatal failure is written to standard error and gives 1.
int run_qt_shell(ShellBuilder builder, const EmbeddedAssets& assets);

}  // namespace quorvel::shell
