// The updater plug-in: the page's updater.check() and .downloadAndInstall()
// with the manifest's updater settings, each run off the shell thread.
#include "shell/updater_plugin.h"

#include <thread>

#include "update/updater.h"

namespace quorvel::shell {
namespace {

// Only the version, notes and publication date go to the page; the package URL and signature stay
// on the native side.
Json update_json(const update::Update& u) {
  return Json{{"version", u.version}, {"notes", u.notes}, {"pub_date", u.pub_date}};
}

}  // namespace

// call reads the settings copied here, so init has to run before any command is handled.
Result<void> UpdaterPlugin::init(const AppContext& context) {
  settings_ = context.manifest.updater;
  return {};
}

// The arguments are not read. Each path calls respond exactly once: an unknown command does so
// synchronously, and the two known ones do so later from a worker thread.
void UpdaterPlugin::call(const std::string& command, const Json&, Responder respond) {
  if (command != "check" && command != "downloadAndInstall") {
    respond(err("updater." + command + " is not a command of the updater"));
    return;
  }
  // The thread gets its own copies of the settings and captures no `this`, so it needs nothing
  // from the plug-in once call returns.
  update::UpdaterSettings s;
  s.pubkey = settings_.public_key;
  s.install_mode = settings_.windows_install_mode;
  std::vector<std::string> endpoints = settings_.endpoints;
  std::thread([command, s = std::move(s), endpoints = std::move(endpoints), respond = std::move(respond)]() {
    update::UpdaterBuilder builder(s);
    if (auto set = builder.set_endpoints(endpoints); !set) return respond(err(set.error()));
    auto up = builder.build();
    if (!up) return respond(err(up.error()));
    auto found = up.value().check();
    if (!found) return respond(err(found.error()));
    // When no newer version is offered, both commands answer null.
    if (!found.value()) return respond(std::string("null"));
    if (command == "check") return respond(update_json(*found.value()).dump());
    auto done = up.value().download_and_install(*found.value(), nullptr, nullptr);
    if (!done) return respond(err(done.error()));
    // install ends by calling the environment's exit function, so this answer is sent only if that
    // call returns.
    respond(std::string("null"));
  }).detach();
}

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace quorvel::shell
