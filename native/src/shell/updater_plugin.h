// The updater plug-in: window.__QUORVEL__.updater.check() and
// .downloadAndInstall(), with the manifest's updater settings.
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace quorvel::shell {

class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  Result<void> init(const AppContext& context) override;
  void call(const std::string& command, const Json& args, Responder respond) override;

 private:
  manifest::Updater settings_;
};

std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace quorvel::shell
