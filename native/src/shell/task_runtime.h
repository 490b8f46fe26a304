// The shell's asynchronous runtime: tasks run off the shell thread and are
// never awaited; each answers its caller itself.
#pragma once

#include <functional>

#include "common/result.h"

namespace quorvel::shell {

// An error, and the task dropped unrun, when no thread can be made for it.
Result<void> spawn_task(std::function<void()> task);

}  // namespace quorvel::shell
