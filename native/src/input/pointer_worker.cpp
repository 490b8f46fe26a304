// Placeholder until the pointer worker itself lands: it keeps to the
// POINTER_WORKER_ACTIVE rule (one worker while the flag is set) and moves nothing.
#include "input/pointer_worker.h"

#include <chrono>
#include <thread>

#include "app/app_state.h"

namespace quorvel {

void start_pointer_worker() {
  if (POINTER_WORKER_ACTIVE.exchange(true)) return;
  std::thread([] {
    while (POINTER_WORKER_ACTIVE.load()) std::this_thread::sleep_for(std::chrono::microseconds(1500));
  }).detach();
}

}  // namespace quorvel
