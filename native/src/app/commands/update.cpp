#include "app/commands/update.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace quorvel {
namespace {

namespace upd = shell::updater;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// The absolute-URL checks the feed address needs: a scheme, and a host for the
// schemes that must have one. Messages as the URL Standard's parser names them.
Result<std::string> parse_absolute_url(std::string text) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.erase(text.begin());
  while (!text.empty() && is_c0_or_space(text.back())) text.pop_back();
  std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });

  std::size_t colon = text.find(':');
  if (text.empty() || !is_alpha(text[0]) || colon == std::string::npos ||
      !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    return err("relative URL without a base");
  }
  std::transform(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  std::string scheme = text.substr(0, colon);
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    std::size_t start = text.find_first_not_of("/\\", colon + 1);
    std::string authority =
        start == std::string::npos ? std::string() : text.substr(start, text.find_first_of("/\\?#", start) - start);
    if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (std::size_t port = authority.rfind(':'); port != std::string::npos && authority.find(']', port) == std::string::npos) {
      authority.erase(port);
    }
    if (authority.empty()) return err("empty host");
  }
  return text;
}

struct Checked {
  upd::Updater updater;
  std::optional<upd::Update> update;
};

// The steps both commands share: endpoint, updater, check.
Result<Checked> build_and_check(AppState& state, const upd::UpdaterBuilder& manifest_builder) {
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

Result<std::string> update_endpoint(std::string api_base) {
  while (!api_base.empty() && api_base.back() == '/') api_base.pop_back();
  return parse_absolute_url(api_base + "/updates/latest.json");
}

Result<Json> check_update_available(AppState& state, const upd::UpdaterBuilder& builder) {
  auto checked = build_and_check(state, builder);
  if (!checked) return err(checked.error());
  if (!checked.value().update) return Json("up_to_date");
  return Json("available:" + checked.value().update->version);
}

Result<Json> check_and_install_update(AppState& state, const upd::UpdaterBuilder& builder) {
  auto checked = build_and_check(state, builder);
  if (!checked) return err(checked.error());
  const auto& [updater, update] = checked.value();
  if (!update) return Json("up_to_date");
  auto installed = updater.download_and_install(*update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!installed) return err("update install failed: " + installed.error());
  // Only reached when the exit function returns, as in tests: the page gets no answer
  // from a running program either way, so say what happened.
  return Json("installed");
}

}  // namespace quorvel
