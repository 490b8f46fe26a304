/*
 * Applies host-only mode to the main window, which changes only its title.
 */
#include "app/setup.h"

#include "app/startup.h"

namespace quorvel {

Result<void> setup_app_for(shell::AppHandle& app, bool host_only) {
  // Every path returns success: a missing window or a failed title change is ignored.
  if (!host_only) return {};
  auto main = app.get_window("main");
  if (!main) return {};
  (void)main->set_title(HOST_ONLY_TITLE);
  return {};
}

Result<void> setup_app(shell::AppHandle& app) { return setup_app_for(app, is_headless_host()); }

}  // namespace quorvel
