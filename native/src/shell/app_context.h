// What the shell is built with: the manifest, the page, the default window
// icon and the page bridge's script.
#pragma once

#include <string>

#include "manifest/manifest.h"
#include "shell/assets.h"

namespace quorvel::shell {

struct AppContext {
  const manifest::Manifest* manifest = nullptr;
  const EmbeddedAssets* assets = nullptr;
  std::string default_icon_png;  // empty when the icon could not be loaded
  std::string bridge_script;
};

// Never fails: a missing icon is left out.
AppContext build_app_context(const EmbeddedAssets& assets);

}  // namespace quorvel::shell
