// The Qt WebEngine shell: windows with web views, the page bridge, the app's
// own origin served from the embedded page, and the event loop.
#pragma once

#include <memory>

#include "app/app_state.h"
#include "shell/assets.h"

namespace quorvel::shell {

// Start-up from the built state to the end of the event loop (the plug-ins,
// the context on its own thread, the shell, the loop). Returns the exit code;
// a fatal failure is written to standard error and gives 1.
int run_qt_shell(std::shared_ptr<AppState> state, const EmbeddedAssets& assets);

}  // namespace quorvel::shell
