// The update check and the update installation that the page asks for.
#pragma once

#include <string>

#include "app/app_state.h"
#include "common/json_util.h"
#include "common/result.h"
#include "update/updater.h"

namespace quorvel::commands {

// The feed address under the API base: every trailing "/" removed, then
// "/updates/latest.json", parsed as an absolute URL.
Result<std::string> update_endpoint(std::string api_base);

// Each call builds its own updater from `builder` (the manifest's settings),
// pointed at the feed under `api_url`. Both block: the shell runs them as tasks.
// Answers "up_to_date" or "available:{version}".
Result<Json> check_update_available(AppState& state, const update::UpdaterBuilder& builder);
// Answers "up_to_date"; with an update it downloads, verifies and starts the
// installer, and the updater ends the program.
Result<Json> check_and_install_update(AppState& state, const update::UpdaterBuilder& builder);

}  // namespace quorvel::commands
