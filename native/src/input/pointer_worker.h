// The thread that applies the newest pointer position.
#pragma once

namespace quorvel {

// Sets POINTER_WORKER_ACTIVE and starts a pointer worker when it was clear.
void start_pointer_worker();

}  // namespace quorvel
