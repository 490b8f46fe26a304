// The application manifest: fixed data the shell is built with (identity,
// main window, updater, the page's grant, the opener's scope).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace quorvel::shell::manifest {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string short_name;
  std::string description;
  std::string authors;
};

// The main window: the shell's window settings plus what only the manifest sets.
struct MainWindow {
  WindowSettings settings;
  bool shadow = true;
  bool private_browsing = false;
  bool zoom_shortcuts = false;
  bool browser_extensions = false;
  bool visible = true;
  bool focused = true;
  bool fullscreen = false;
  bool maximized = false;
};

struct Updater {
  std::vector<std::string> endpoints;
  // The minisign public-key file, base64 of both of its lines.
  std::string public_key;
  std::string windows_install_mode;
};

// One grant: windows whose label is listed, pages of the app's own origin only.
struct PermissionGrant {
  std::vector<std::string> windows;
  std::vector<std::string> origins;
  std::vector<std::string> permissions;
};

struct Manifest {
  Identity identity;
  MainWindow main_window;
  Updater updater;
  PermissionGrant grant;
  std::vector<std::string> opener_scope;  // "mailto:*", "tel:*", "http://*", "https://*"
  std::vector<std::string> packaging_icons;
};

// `update_endpoint` is the feed the updater plug-in reads.
Manifest app_manifest(std::string update_endpoint);

// The scheme, host and port of a URL ("quorvel://localhost"); empty when it has none.
std::string origin_of(std::string_view url);

// Whether the grant covers a page at `page_url` in the window `label` at all;
// the program's own commands need no more than this.
bool page_in_grant(const PermissionGrant& grant, std::string_view label, std::string_view page_url);

// Whether a page at `page_url` in the window `label` may use `permission` ("window:set-fullscreen", ...).
bool grant_allows(const PermissionGrant& grant, std::string_view label, std::string_view page_url,
                  std::string_view permission);

// Whether the URL opener may open this address.
bool opener_allows(const std::vector<std::string>& scope, std::string_view url);

}  // namespace quorvel::shell::manifest
