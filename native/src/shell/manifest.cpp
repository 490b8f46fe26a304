#include "shell/manifest.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "common/version.h"
#include "update/updater.h"

namespace quorvel::shell::manifest {
namespace {

bool glob_prefix_match(std::string_view pattern, std::string_view text) {
  // Only trailing-star patterns appear in the scope.
  if (!pattern.empty() && pattern.back() == '*') return text.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == text;
}

}  // namespace

Manifest app_manifest(std::string update_endpoint) {
  Manifest m;
  m.identity = {"Quorvel",
                QUORVEL_VERSION,
                "com.quorvel.app",
                "Quorvel",
                "quorvel",
                "Quorvel remote desktop for Windows",
                "Quorvel <support@quorvel.live>"};

  auto& w = m.main_window.settings;
  w.label = "main";
  w.url = "/index.html";
  w.title = "Quorvel";
  w.width = 900;
  w.height = 720;
  w.min_width = 720;
  w.min_height = 560;
  w.resizable = true;
  w.decorations = false;  // the page draws its own title bar

  // The endpoint passed in is the only update endpoint.
  m.updater.endpoints = {std::move(update_endpoint)};
  m.updater.public_key = update::MANIFEST_PUBKEY;
  m.updater.windows_install_mode = "passive";

  // Not the restricted-site window: it only ever shows foreign pages.
  m.grant.windows = {"main"};
  m.grant.origins = {std::string(APP_ORIGIN)};
  // Application information, events, windows and web views, the opener,
  // process control and the updater: what the page may ask of the shell.
  m.grant.permissions = {
      "app:name",          "app:identifier",      "app:version",         "event:listen",
      "event:unlisten",    "event:emit",          "event:emit-to",       "window:is-maximized",
      "window:is-fullscreen", "window:inner-size", "window:outer-size",  "window:close",
      "window:create",     "window:maximize",     "window:minimize",     "window:unmaximize",
      "window:toggle-maximize", "window:set-focus", "window:set-fullscreen", "window:start-dragging",
      "webview:list",      "webview:create",      "opener:open-url",     "opener:reveal-item-in-dir",
      "process:exit",      "process:restart",     "updater:check",       "updater:download",
      "updater:install",   "updater:download-and-install",
  };

  // Patterns for opener_allows: the page may open only mail, phone and web addresses.
  m.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  m.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  return m;
}

std::string origin_of(std::string_view url) {
  auto colon = url.find(':');
  // A URL with no colon, or with the colon first, has no origin.
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(url.substr(0, colon));
  for (char c : scheme) {
    // Scheme characters are limited to letters, digits, plus, minus and dot; anything else gives
    // an empty origin.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  // Only URLs with // after the scheme have an origin, so mailto:a gives an empty one.
  if (url.substr(colon + 1, 2) != "//") return {};
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // No user information: "quorvel://localhost@evil.example" is not ours.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  std::string host(authority);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme + "://" + host;
}

namespace {
bool listed(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}
}  // namespace

bool page_in_grant(const PermissionGrant& grant, std::string_view label, std::string_view page_url) {
  // Both the window label and the page's origin must be listed.
  return listed(grant.windows, label) && listed(grant.origins, origin_of(page_url));
}

bool grant_allows(const PermissionGrant& grant, std::string_view label, std::string_view page_url,
                  std::string_view permission) {
  return page_in_grant(grant, label, page_url) && listed(grant.permissions, permission);
}

bool opener_allows(const std::vector<std::string>& scope, std::string_view url) {
  // The URL is allowed when any pattern matches; an empty scope allows none.
  return std::any_of(scope.begin(), scope.end(), [&](const std::string& p) { return glob_prefix_match(p, url); });
}

}  // namespace quorvel::shell::manifest
