// The updater plug-in's page calls: window.__QUORVEL__.updater.check() and
// .downloadAndInstall().
#pragma once

#include <string>

#include "app/dispatch.h"
#include "manifest/manifest.h"

namespace quorvel::shell {

// Answers one page call of the updater plug-in ("check" or "downloadAndInstall")
// through `respond`, from any thread.
void updater_plugin_call(const std::string& name, const manifest::Updater& settings, Responder respond);

}  // namespace quorvel::shell
