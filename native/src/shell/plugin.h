// A plug-in of the shell: set up from the manifest once the shell is
// complete, it answers the page bridge's calls of its own family
// (window.__QUORVEL__.opener, .process, .updater).
#pragma once

#include <string>

#include "common/json_util.h"
#include "common/result.h"
#include "shell/app_context.h"
#include "shell/bridge_call.h"

namespace quorvel::shell {

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The family the page calls it by: "opener", "process", "updater".
  virtual std::string name() const = 0;
  // Takes the plug-in's settings from the manifest; a failure stops start-up.
  virtual Result<void> init(const AppContext& context) = 0;
  // One page call, already checked against the grant; answered once through `respond`.
  virtual void call(const std::string& command, const Json& args, Responder respond) = 0;
};

}  // namespace quorvel::shell
