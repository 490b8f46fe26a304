// One call of the page to the program's own commands, as the page bridge
// carries it: the name, the argument and where the answer goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json_util.h"
#include "common/result.h"

namespace quorvel::shell {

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

// Runs a task on the shell's asynchronous runtime; it is never awaited. An
// error when it cannot start: the task is dropped unrun.
using TaskSpawner = std::function<Result<void>(std::function<void()>)>;

// What the shell answers for a name that is not a command.
inline std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace quorvel::shell
