// PLACEHOLDER until the updater plug-in lands: every page call answers an error.
#include "shell/updater_plugin.h"

namespace quorvel::shell {

Result<void> UpdaterPlugin::init(const AppContext& context) {
  settings_ = context.manifest->updater;
  return {};
}

void UpdaterPlugin::call(const std::string& command, const Json&, Responder respond) {
  respond(err("updater." + command + " is not built yet"));
}

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace quorvel::shell
