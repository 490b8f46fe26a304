// Placeholder until the restricted-site commands land: only the close that stop_host needs.
#include "app/commands/restricted_site.h"

namespace quorvel::commands {

void close_restricted_site_window(shell::AppHandle& app) {
  if (auto window = app.get_window("restricted-site")) {
    auto closed = window->close();
    (void)closed;
  }
}

}  // namespace quorvel::commands
