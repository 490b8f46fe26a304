// What the program hands the shell before it starts: the plug-ins, the
// page's settings module, the update feed and the program's own handlers. The shell knows
// nothing of the program beyond these.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/bridge_call.h"
#include "shell/plugin.h"
#include "shell/shell.h"

namespace quorvel::shell {

// The program's own commands: true when the name is one of them (the
// invocation is then answered); false leaves it unanswered.
using CommandHandler = std::function<bool(Invocation&, AppHandle&, const TaskSpawner&)>;

// Runs once the main window is open.
using SetupHook = std::function<Result<void>(AppHandle&)>;

struct ShellBuilder {
  // In the order they are set up.
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::string settings_module;  // served as "/settings.js"
  std::string update_endpoint;  // the feed the manifest's updater reads
  SetupHook setup;
  CommandHandler command_handler;
  // Runs when the event loop has ended, while the shell still stands.
  std::function<void()> before_shutdown;
  // Runs on the event loop when the program's own page has died, before a
  // fresh page is loaded: the new page knows nothing of the old one's session,
  // so what that session left on the native side ends here.
  std::function<void(AppHandle&)> page_gone;

  ShellBuilder& plugin(std::unique_ptr<Plugin> p) {
    plugins.push_back(std::move(p));
    return *this;
  }
};

}  // namespace quorvel::shell
