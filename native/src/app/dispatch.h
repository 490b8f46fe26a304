// The one handler for the page's own commands: recognises the 26 names,
// reads and checks their arguments and runs them.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "shell/bridge_call.h"
#include "shell/shell.h"

namespace quorvel {

// True when the name is one of the commands: the invocation is then answered,
// at once for a synchronous command or by its task later. False: the
// invocation is left as it was, unanswered.
bool dispatch_command(shell::Invocation& inv, shell::AppHandle& app, const std::shared_ptr<AppState>& state,
                      const shell::TaskSpawner& spawn);

// The 26 names, in the order of the command table.
const std::vector<std::string_view>& command_names();

}  // namespace quorvel
