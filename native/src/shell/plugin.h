// A plug-in of the shell: set up from the manifest once the shell is
// complete, it answers the page bridge's calls of its own family
// (window.__QUORVEL__.opener, .process, .updater).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "common/json_util.h"
#include "common/result.h"
#include "shell/app_context.h"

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

std::unique_ptr<Plugin> make_updater_plugin();

// The handler for the program's own commands (dispatch_command).
using CommandHandler = bool (*)(Invocation&, AppHandle&, const std::shared_ptr<AppState>&, const TaskSpawner&);

// What the shell is built from before its context exists: the plug-ins in the
// order they are set up, the managed state, the start-up hook and the command handler.
struct ShellBuilder {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::shared_ptr<AppState> state;
  Result<void> (*setup)(AppHandle&) = nullptr;
  CommandHandler command_handler = nullptr;

  ShellBuilder& plugin(std::unique_ptr<Plugin> p) {
    plugins.push_back(std::move(p));
    return *this;
  }
};

}  // namespace quorvel::shell
