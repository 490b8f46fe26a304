// The URL opener and process-control plug-ins, on the desktop through Qt.
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace quorvel::shell {

std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_process_plugin();

}  // namespace quorvel::shell
