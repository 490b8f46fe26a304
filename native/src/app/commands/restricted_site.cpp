#include "app/commands/restricted_site.h"

#include "common/text.h"
#include "input/pointer_worker.h"

namespace quorvel::commands {
namespace {

// Hosts leave the parser as ASCII (special hosts are punycode, opaque hosts
// percent-encoded), so ASCII lower-casing is the whole of Unicode lower-casing.
std::string lower_host(const std::string& host) {
  std::string out = host;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The URL's text begins with the origin, and the origin is not just the start
// of a longer host (a.example.evil.test) or of credentials (a.example:pw@evil).
bool begins_with_origin(const net::Url& url, const std::string& href, const std::string& origin) {
  if (href.compare(0, origin.size(), origin) != 0) return false;
  if (href.size() == origin.size()) return true;
  char next = href[origin.size()];
  if (next == ':') return url.username.empty() && url.password.empty();
  return next == '/' || next == '?' || next == '#';
}

// The viewer sees the target; while it is a window, the viewer's input goes
// to that window's page (commands/input.h).
void set_capture_target(AppState& state, std::optional<std::uint64_t> window) {
  {
    std::lock_guard<std::mutex> host(state.host_lock);
    state.capture->capture_window.set(window);
    // A frame of the old target that nobody took must not reach the viewer.
    state.capture->latest_frame.set(std::nullopt);
  }
  // Nor does a position an earlier viewer left for the desktop's pointer land
  // now, not even one the pointer worker is moving to.
  input::drop_pointer_target(*state.input);
}

}  // namespace

Result<std::vector<net::Url>> parse_allowed_sites(const std::vector<std::string>& sites) {
  std::vector<net::Url> urls;
  for (const auto& site : sites) {
    std::string_view trimmed = trim_white_space(site);
    if (trimmed.empty()) continue;
    auto url = net::parse_url(trimmed);
    if (!url) return err("invalid allowed_site `" + std::string(trimmed) + "`: " + url.error());
    urls.push_back(std::move(url).value());
  }
  return urls;
}

std::vector<AllowedSite> collect_allowed_sites(const std::vector<net::Url>& urls) {
  std::vector<AllowedSite> allowed;
  for (const auto& url : urls) {
    if (!url.host) continue;
    std::string host = lower_host(*url.host);
    if (host.empty()) continue;
    allowed.push_back(AllowedSite{host, url.scheme + "://" + *url.host});
  }
  return allowed;
}

bool is_navigation_allowed(const std::vector<AllowedSite>& allowed, const std::string& text) {
  auto parsed = net::parse_url(text);
  if (!parsed) return false;
  const net::Url& url = parsed.value();
  if (url.scheme == "about") return true;
  // A page of the program's own origin would be a second program page on screen.
  if (url.scheme == shell::APP_SCHEME) return false;
  if (!url.host) return false;
  const std::string host = lower_host(*url.host);
  const std::string href = url.href();
  for (const auto& site : allowed) {
    if (host == site.host || ends_with(host, "." + site.host)) return true;
    if (begins_with_origin(url, href, site.origin)) return true;
  }
  return false;
}

Result<Json> open_restricted_site(AppState& state, shell::AppHandle& app,
                                  const std::optional<std::vector<std::string>>& allowed_sites,
                                  const std::optional<std::string>& allowed_site) {
  std::vector<std::string> sites = allowed_sites.value_or(std::vector<std::string>{});
  if (sites.empty() && allowed_site) {
    std::string_view one = trim_white_space(*allowed_site);
    if (!one.empty()) sites.emplace_back(one);
  }
  if (sites.empty()) return err("allowed_sites required");

  auto urls = parse_allowed_sites(sites);
  if (!urls) return err(urls.error());
  if (urls.value().empty()) return err("allowed_sites required");

  std::vector<AllowedSite> allowed = collect_allowed_sites(urls.value());
  if (allowed.empty()) return err("allowed_site must include a host");

  // The old window goes first so that its label is free for the new one.
  close_restricted_site_window(app);

  std::string hosts;
  for (const auto& site : allowed) hosts += (hosts.empty() ? "" : ", ") + site.host;
  shell::WindowSettings settings;
  settings.label = RESTRICTED_SITE_LABEL;
  settings.url = urls.value().front().href();
  settings.title = std::string(RESTRICTED_SITE_TITLE_PREFIX) + " \u2014 " + hosts;
  settings.width = 1280;
  settings.height = 800;
  settings.resizable = true;
  settings.foreign = true;
  auto window = app.create_window(
      settings, [allowed](const std::string& url) { return is_navigation_allowed(allowed, url); });
  if (!window) return err("failed to open site window: " + window.error());
  // Known by its id alone: any program can title a window like this one.
  auto id = window.value()->native_id();
  if (!id) {
    (void)window.value()->close();
    return err("failed to open site window: " + id.error());
  }
  (void)window.value()->set_focus();

  // Only now that the window exists does the capture thread look for it.
  set_capture_target(state, id.value());
  return Json(nullptr);
}

Result<Json> clear_restricted_site(AppState& state, shell::AppHandle& app) {
  set_capture_target(state, std::nullopt);
  close_restricted_site_window(app);
  return Json(nullptr);
}

void close_restricted_site_window(shell::AppHandle& app) {
  if (auto window = app.get_window(RESTRICTED_SITE_LABEL)) (void)window->close();
}

}  // namespace quorvel::commands
