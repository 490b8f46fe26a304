/*
 * Checks for and installs updates from a manifest under the configured API base. Both commands
 * copy the caller's UpdaterBuilder, point it at the endpoint derived from state.api_url, build an
 * updater and run one check. check_update_available only reports the outcome;
 * check_and_install_update goes on to download and install.
 */
#include "app/commands/update.h"

#include <optional>
#include <utility>

#include "net/url.h"

namespace quorvel::commands {
namespace {

namespace upd = update;

// Keeps the updater together with its check result, because installing needs that same updater.
struct Checked {
  upd::Updater updater;
  std::optional<upd::Update> update;
};

// The steps both commands share: endpoint, updater, check.
Result<Checked> build_and_check(AppState& state, const upd::UpdaterBuilder& manifest_builder) {
  // Each failing step gets its own prefix, so the error names the stage that stopped it.
  auto endpoint = update_endpoint(state.api_url.get());
  if (!endpoint) return err("bad update endpoint: " + endpoint.error());
  upd::UpdaterBuilder builder = manifest_builder;
  if (auto r = builder.set_endpoints({endpoint.value()}); !r) return err("updater endpoints failed: " + r.error());
  auto updater = builder.build();
  if (!updater) return err("updater init failed: " + updater.error());
  auto update = updater.value().check();
  if (!update) return err("update check failed: " + update.error());
  return Checked{std::move(updater.value()), std::move(update.value())};
}

}  // namespace

// Trailing slashes are stripped before the path is appended, so a base ending in "/api//" becomes
// ".../api/updates/latest.json". A base that does not parse fails here.
Result<std::string> update_endpoint(std::string api_base) {
  while (!api_base.empty() && api_base.back() == '/') api_base.pop_back();
  auto url = net::parse_url(api_base + "/updates/latest.json");
  if (!url) return err(url.error());
  return url.value().href();
}

Result<Json> check_update_available(AppState& state, const upd::UpdaterBuilder& builder) {
  auto checked = build_and_check(state, builder);
  if (!checked) return err(checked.error());
  // Answers "up_to_date" or "available:" followed by the found version.
  if (!checked.value().update) return Json("up_to_date");
  return Json("available:" + checked.value().update->version);
}

Result<Json> check_and_install_update(AppState& state, const upd::UpdaterBuilder& builder) {
  auto checked = build_and_check(state, builder);
  if (!checked) return err(checked.error());
  const auto& [updater, update] = checked.value();
  if (!update) return Json("up_to_date");
  // The progress and finish callbacks do nothing, so no progress reaches the page.
  auto installed = updater.download_and_install(*update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!installed) return err("update install failed: " + installed.error());
  // Only reached when the exit function returns, as in tests: the page gets no answer
  // from a running program either way, so say what happened.
  return Json("installed");
}

}  // namespace quorvel::commands
