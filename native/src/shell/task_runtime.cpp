#include "shell/task_runtime.h"

#include <thread>

namespace quorvel::shell {

// A thread per task: the tasks wait on the network and are few, so one slow
// task never holds up another.
void spawn_task(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace quorvel::shell
