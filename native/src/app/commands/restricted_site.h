// The restricted-site window: a browser window limited to the sites that the
// signalling service allowed for a session, captured in place of the monitor.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "common/json_util.h"
#include "common/result.h"
#include "net/url.h"
#include "shell/shell.h"

namespace quorvel::commands {

inline constexpr const char* RESTRICTED_SITE_LABEL = "restricted-site";
// The beginning of the window's title, what the host user sees it by.
inline constexpr const char* RESTRICTED_SITE_TITLE_PREFIX = "Quorvel Site";

struct AllowedSite {
  std::string host;    // lower-cased
  std::string origin;  // scheme "://" host, as the parser wrote them
};

// Trims and parses each site as an absolute URL, skipping blank ones; the
// first that does not parse ends it with "invalid allowed_site `{}`: {}".
Result<std::vector<net::Url>> parse_allowed_sites(const std::vector<std::string>& sites);
// The allow list: one entry per URL with a non-empty host, in order.
std::vector<AllowedSite> collect_allowed_sites(const std::vector<net::Url>& urls);
// Whether the site window may load `url`.
bool is_navigation_allowed(const std::vector<AllowedSite>& allowed, const std::string& url);

Result<Json> open_restricted_site(AppState& state, shell::AppHandle& app,
                                  const std::optional<std::vector<std::string>>& allowed_sites,
                                  const std::optional<std::string>& allowed_site);
Result<Json> clear_restricted_site(AppState& state, shell::AppHandle& app);
// Asks the site window, if there is one, to close; the outcome is ignored.
void close_restricted_site_window(shell::AppHandle& app);

}  // namespace quorvel::commands
