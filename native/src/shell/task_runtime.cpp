#include "shell/task_runtime.h"

#include "common/detached_thread.h"

namespace quorvel::shell {

// A thread per task: the tasks wait on the network and are few, so one slow
// task never holds up another.
Result<void> spawn_task(std::function<void()> task) {
  auto started = start_detached_thread(std::move(task));
  if (!started) return err("could not start the task thread: " + started.error());
  return {};
}

}  // namespace quorvel::shell
