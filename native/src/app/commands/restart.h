// Remote restart of the host PC.
#pragma once

#include <chrono>

#include "common/json_util.h"
#include "common/result.h"

namespace quorvel::commands {

inline constexpr const char* RESTART_COMMENT = "Quorvel: remote restart requested";
inline constexpr std::chrono::seconds RESTART_DELAY{5};

// Asks the system to restart in about five seconds and answers at once; only a
// request that cannot be started fails ("restart failed: {}").
Result<Json> restart_host_pc();

}  // namespace quorvel::commands
