// The process from its entry to the shell's event loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "common/result.h"

namespace quorvel {

// True when an argument is exactly "--host-only" or "--headless-host".
bool is_headless_host();
bool is_headless_host_args(const std::vector<std::string>& args);

// Start-up up to the shared state: data folder, identity, session. An error
// is the fatal message to show ("device identity: ...").
Result<std::shared_ptr<AppState>> prepare_app_state();

// Hands the main thread to the shell for good. Provided by the shell library;
// returns the process exit code.
using ShellRunner = int (*)(std::shared_ptr<AppState>);

// Never returns: the process ends with the shell's exit code or a fatal message.
[[noreturn]] void run(ShellRunner shell);

}  // namespace quorvel
