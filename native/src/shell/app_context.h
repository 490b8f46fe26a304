// What the shell is built with: the manifest, the page and its settings
// module, the default window icon and the page bridge's script.
#pragma once

#include <string>

#include "shell/assets.h"
#include "shell/manifest.h"

namespace quorvel::shell {

struct AppContext {
  manifest::Manifest manifest;
  const EmbeddedAssets* assets = nullptr;
  std::string settings_module;
  std::string default_icon_png;  // empty when the icon could not be loaded
  std::string bridge_script;
};

// Never fails: a missing icon is left out.
// `update_endpoint` goes into the manifest.
AppContext build_app_context(const EmbeddedAssets& assets, std::string settings_module, std::string update_endpoint);

}  // namespace quorvel::shell
