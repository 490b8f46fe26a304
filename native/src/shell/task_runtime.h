// The shell's asynchronous runtime: tasks run off the shell thread and are
// never awaited; each answers its caller itself.
#pragma once

#include <functional>

namespace quorvel::shell {

void spawn_task(std::function<void()> task);

}  // namespace quorvel::shell
