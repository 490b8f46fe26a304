#include "platform/platform.h"

namespace quorvel::platform {

// shutdown counts its delay in whole minutes, so the wait of a few seconds
// happens before it is started and it is asked to restart at once.
Result<void> request_restart(std::chrono::seconds delay, const std::string& comment) {
  return spawn_detached_after(delay, "shutdown", {"-r", "now", comment});
}

}  // namespace quorvel::platform
