/*
 * Asks the platform to restart the host after RESTART_DELAY and prefixes any failure with "restart
 * failed: ".
 */
#include "app/commands/restart.h"

#include "platform/platform.h"

namespace quorvel::commands {

Result<Json> restart_host_pc() {
  auto started = platform::request_restart(RESTART_DELAY, RESTART_COMMENT);
  if (!started) return err("restart failed: " + started.error());
  return Json(nullptr);
}

}  // namespace quorvel::commands
