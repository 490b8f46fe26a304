// PLACEHOLDER until the updater plug-in lands: every call answers an error.
#include "shell/updater_plugin.h"

namespace quorvel::shell {

void updater_plugin_call(const std::string& name, const manifest::Updater&, Responder respond) {
  respond(err("updater." + name + " is not built yet"));
}

}  // namespace quorvel::shell
