// The one handler for the page's own commands: recognises the 26 names,
// reads and checks their arguments and runs them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "common/json_util.h"
#include "common/result.h"
#include "shell/shell.h"

namespace quorvel {

// The bridge may carry raw bytes instead of an argument object; no argument
// of ours accepts them.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};
using Payload = std::variant<Json, BytesPayload>;

// Carries the answer back to the page: compact JSON text, or the error text.
// Called exactly once per invocation, from any thread.
using Responder = std::function<void(Result<std::string>)>;

struct Invocation {
  std::string command;
  Payload payload;
  Responder respond;
};

// Runs a task on the shell's asynchronous runtime; it is never awaited.
using TaskSpawner = std::function<void(std::function<void()>)>;

// True when the name is one of the commands: the invocation is then answered,
// at once for a synchronous command or by its task later. False: the
// invocation is left as it was, unanswered.
bool dispatch_command(Invocation& inv, shell::AppHandle& app, const std::shared_ptr<AppState>& state,
                      const TaskSpawner& spawn);

// What the shell answers for a name that is not a command.
std::string command_not_found(std::string_view name);

// The 26 names, in the order of the command table.
const std::vector<std::string_view>& command_names();

}  // namespace quorvel
