/*
 * Tests the command that opens a single site window for restricted viewing. Each test drives
 * open_restricted_site and clear_restricted_site against a fake app handle, then checks the window
 * built, the capture target kept in AppState, and the navigation filter made from the allow list.
 * parse_allowed_sites parses the list, collect_allowed_sites keeps host and origin pairs from it,
 * and is_navigation_allowed matches URLs against those pairs. The tests also fix the order of
 * steps: the old window closes before a new one is built, a pointer move already under way lands
 * before the target changes, and input only reaches the window whose id is the target.
 */
#include "app/commands/restricted_site.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/commands/input.h"
#include "common/text.h"
#include "input/pointer_worker.h"
#include "support/fake_app_handle.h"

namespace quorvel::commands {
namespace {

using Sites = std::optional<std::vector<std::string>>;

// Each test gets one AppState, with its shared capture and input cells, and one fake app; the
// table-driven first test builds its own pair per row instead.
class RestrictedSiteTest : public ::testing::Test {
 protected:
  // Reads the fake's window map directly by the label the command uses, and returns nullptr when
  // the map has no entry for it; tests compare the returned pointers to tell a replaced window
  // from a kept one.
  std::shared_ptr<test::FakeWindow> site_window() {
    auto it = app.windows.find("restricted-site");
    return it == app.windows.end() ? nullptr : it->second;
  }
  // The window capture and input are both held to.
  std::optional<std::uint64_t> target() { return state.capture->capture_window.get(); }

  // The per-row states in the first test pass an empty base and still open windows, so these tests
  // do not depend on this value.
  AppState state{"https://api.test", SessionInfo{}, DeviceIdentity{}};
  test::FakeAppHandle app;
};

TEST_F(RestrictedSiteTest, OpensTheFirstSiteWithTheHostsInTheTitle) {
  struct Case {
    const char* name;
    Sites sites;
    std::optional<std::string> site;
    std::string url;
    std::string title;
  };
  const Case cases[] = {
      {"list wins over the single site", Sites{{"https://a.example"}}, "https://b.example", "https://a.example/",
       "Quorvel Site \u2014 a.example"},
      {"single site, white space trimmed", std::nullopt, " \u00a0https://b.example/x \u3000", "https://b.example/x",
       "Quorvel Site \u2014 b.example"},
      {"empty list falls back to the single site", Sites{std::vector<std::string>{}}, "https://b.example",
       "https://b.example/", "Quorvel Site \u2014 b.example"},
      {"first site without a host still opens", Sites{{"about:blank", " https://a.example/p "}}, std::nullopt,
       "about:blank", "Quorvel Site \u2014 a.example"},
      {"normalised form", Sites{{"HTTPS://A.Example:8443/Some/Path?q#f"}}, std::nullopt,
       "https://a.example:8443/Some/Path?q#f", "Quorvel Site \u2014 a.example"},
      {"duplicate hosts stay", Sites{{"https://a.example/one", "http://a.example/two"}}, std::nullopt,
       "https://a.example/one", "Quorvel Site \u2014 a.example, a.example"},
      {"blank entries skipped", Sites{{"", "  ", "https://c.example"}}, std::nullopt, "https://c.example/",
       "Quorvel Site \u2014 c.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app and state per row, so every row is a first open: exactly one focus call and no
    // earlier window to replace.
    test::FakeAppHandle fresh;
    AppState s{"", SessionInfo{}, DeviceIdentity{}};
    auto r = open_restricted_site(s, fresh, c.sites, c.site);
    ASSERT_TRUE(r) << r.error();
    // On success the command returns JSON null rather than a description of the window.
    EXPECT_TRUE(r.value().is_null());
    auto w = fresh.windows.at("restricted-site");
    EXPECT_EQ(w->settings.url, c.url);
    EXPECT_EQ(w->settings.title, c.title);
    EXPECT_EQ(w->settings.width, 1280);
    EXPECT_EQ(w->settings.height, 800);
    EXPECT_TRUE(w->settings.resizable);
    EXPECT_TRUE(w->settings.foreign);  // loaded as it is, apart from the program's page
    EXPECT_EQ(w->focus_count, 1);
    // The same call stores the new window's id as the capture target.
    EXPECT_EQ(s.capture->capture_window.get(), std::optional<std::uint64_t>(w->id));
  }
}

// A good window is opened first so each refused request can be checked against it: it must not be
// closed, replaced or retargeted.
TEST_F(RestrictedSiteTest, RefusedSitesChangeNothing) {
  ASSERT_TRUE(open_restricted_site(state, app, Sites{{"https://old.example"}}, std::nullopt));
  auto old = site_window();
  struct Case {
    Sites sites;
    std::optional<std::string> site;
    std::string error;
  };
  // Three kinds of refusal are covered: nothing left after trimming and dropping blanks, an entry
  // the URL parser rejects (quoted after trimming, with the parser's reason), and a list where no
  // entry has a host. A bad entry after a good one still fails the whole request, and only the
  // first bad entry is named.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "allowed_sites required"},
      {Sites{{"", "   "}}, std::nullopt, "allowed_sites required"},
      {std::nullopt, "  ", "allowed_sites required"},
      {Sites{{" a.example "}}, std::nullopt, "invalid allowed_site `a.example`: relative URL without a base"},
      {Sites{{"https://a.example", "not a url", "also not"}}, std::nullopt,
       "invalid allowed_site `not a url`: relative URL without a base"},
      {Sites{{"https://"}}, std::nullopt, "invalid allowed_site `https://`: empty host"},
      {Sites{{"data:text/html,hi"}}, std::nullopt, "allowed_site must include a host"},
      {Sites{{"about:blank", "mailto:x@a.example"}}, std::nullopt, "allowed_site must include a host"},
  };
  for (const auto& c : cases) {
    auto r = open_restricted_site(state, app, c.sites, c.site);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(site_window(), old);
    EXPECT_FALSE(old->closed);
  }
  // After every refusal the target still names the first window.
  EXPECT_EQ(target(), std::optional<std::uint64_t>(old->id));
}

TEST_F(RestrictedSiteTest, NavigationFilterKeepsTheWindowOnAllowedSites) {
  ASSERT_TRUE(open_restricted_site(state, app, Sites{{"https://a.example/start"}}, std::nullopt));
  const auto& filter = site_window()->filter;
  // Matching goes by parsed host, not by text prefix. The allowed host and its subdomains pass
  // case-insensitively under each scheme and port shown, and so do about:blank and about:srcdoc.
  // Other hosts, data:, blob: and unparsable strings fail. The last three rows start with the
  // allowed origin as text but parse to the host evil.test.
  const std::pair<const char*, bool> cases[] = {
      {"https://a.example/", true},
      {"http://a.example/other?x#y", true},
      {"https://sub.a.example/", true},
      {"https://A.EXAMPLE/", true},
      {"https://a.example:8443/", true},
      {"wss://a.example/socket", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"https://ba.example/", false},
      {"https://example/", false},
      {"data:text/html,hi", false},
      {"blob:https://a.example/0d4c", false},
      {"not a url", false},
      // Beginning with the allowed origin is not enough on its own.
      {"https://a.example.evil.test/", false},
      {"https://a.example@evil.test/", false},
      {"https://a.example:pw@evil.test/", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(filter(url), allowed) << url;

  // The program's own origin stays out whatever the list allows.
  std::vector<AllowedSite> own = collect_allowed_sites(
      parse_allowed_sites({"http://localhost:8080", "quorvel://localhost/index.html"}).value());
  ASSERT_EQ(own.size(), 2u);
  for (const char* url : {"quorvel://localhost/", "QUORVEL://LOCALHOST/index.html", "quorvel://localhost/about:blank",
                          "quorvel://sub.localhost/"}) {
    EXPECT_FALSE(is_navigation_allowed(own, url)) << url;
  }
  // The http entry for localhost still passes, so the refusal applies only to the program's own
  // scheme.
  EXPECT_TRUE(is_navigation_allowed(own, "http://localhost:8080/"));

  // A hand-built pair with no path; a query directly after the host still matches.
  std::vector<AllowedSite> list = {{"a.example", "https://a.example"}};
  EXPECT_TRUE(is_navigation_allowed(list, "https://a.example?q"));
  // An empty list refuses a URL that the list above would allow.
  EXPECT_FALSE(is_navigation_allowed({}, "https://a.example/"));
}

TEST_F(RestrictedSiteTest, AllowListKeepsOriginAsWrittenAndHostLowerCased) {
  auto urls = parse_allowed_sites({"HTTPS://A.Example:8443/P", "sc://Mixed.Case/x", "about:blank"});
  ASSERT_TRUE(urls) << urls.error();
  auto list = collect_allowed_sites(urls.value());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].host, "a.example");
  EXPECT_EQ(list[0].origin, "https://a.example");
  EXPECT_EQ(list[1].host, "mixed.case");
  EXPECT_EQ(list[1].origin, "sc://Mixed.Case");
}

TEST_F(RestrictedSiteTest, SecondOpenReplacesTheWindow) {
  ASSERT_TRUE(open_restricted_site(state, app, Sites{{"https://a.example"}}, std::nullopt));
  auto first = site_window();
  state.capture->latest_frame.set(HostFrame{"jpeg", {1}, 3, 2, 2, true});  // a picture of the old target, not taken
  ASSERT_TRUE(open_restricted_site(state, app, Sites{{"https://b.example"}}, std::nullopt));
  auto second = site_window();
  // Opening drops the stored frame, so a picture of the previous window is never served as if it
  // came from the new one.
  EXPECT_FALSE(state.capture->latest_frame.get().has_value());
  EXPECT_TRUE(first->closed);
  EXPECT_NE(first, second);
  EXPECT_FALSE(second->closed);
  EXPECT_EQ(second->settings.title, "Quorvel Site \u2014 b.example");
  // The new filter is built only from the new list; the old host is no longer allowed.
  EXPECT_FALSE(second->filter("https://a.example/"));
  EXPECT_TRUE(second->filter("https://b.example/"));
  EXPECT_NE(second->id, first->id);
  EXPECT_EQ(target(), std::optional<std::uint64_t>(second->id));
}

TEST_F(RestrictedSiteTest, TakenLabelIsRefusedUntilItsWindowCloses) {
  shell::WindowSettings other;
  other.label = "restricted-site";
  // A window created elsewhere takes the label first. The fake refuses a second window under the
  // same label, so the command has to close whatever holds the label before it builds.
  ASSERT_TRUE(app.create_window(other, nullptr));
  auto stray = site_window();
  EXPECT_EQ(app.create_window(other, nullptr).error(), "a window with label `restricted-site` already exists");
  // The command closes it first, so the label is free for the site window.
  ASSERT_TRUE(open_restricted_site(state, app, Sites{{"https://a.example"}}, std::nullopt));
  EXPECT_TRUE(stray->closed);
  EXPECT_EQ(site_window()->settings.title, "Quorvel Site \u2014 a.example");
}

TEST_F(RestrictedSiteTest, FailedBuildLeavesTheTargetAsItWas) {
  ASSERT_TRUE(open_restricted_site(state, app, Sites{{"https://a.example"}}, std::nullopt));
  auto first = site_window();
  ASSERT_TRUE(clear_restricted_site(state, app));
  ASSERT_TRUE(open_restricted_site(state, app, Sites{{"https://a.example"}}, std::nullopt));
  auto second = site_window();
  // Makes the next create fail. By this point the command has already closed the second window.
  app.create_error = "no display";
  auto r = open_restricted_site(state, app, Sites{{"https://b.example"}}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to open site window: no display");
  EXPECT_TRUE(first->closed);
  EXPECT_TRUE(second->closed);  // the old window went before the build failed
  // A failed build does not clear the target: it keeps the id of the window that was just closed,
  // and no new id is set.
  EXPECT_EQ(target(), std::optional<std::uint64_t>(second->id));

  // With no target before, a failed build sets none.
  AppState other{"", SessionInfo{}, DeviceIdentity{}};
  // A state with no target keeps none when the build fails.
  ASSERT_FALSE(open_restricted_site(other, app, Sites{{"https://b.example"}}, std::nullopt));
  EXPECT_EQ(other.capture->capture_window.get(), std::nullopt);
}

TEST_F(RestrictedSiteTest, UserCloseKeepsTheTargetUntilCleared) {
  ASSERT_TRUE(open_restricted_site(state, app, Sites{{"https://a.example"}}, std::nullopt));
  auto w = site_window();
  ASSERT_TRUE(w->close());  // the user closes it
  // Closing from the window side leaves the target as it was; only clear_restricted_site removes
  // it, and it returns JSON null.
  EXPECT_EQ(target(), std::optional<std::uint64_t>(w->id));
  EXPECT_EQ(app.get_window("restricted-site"), nullptr);

  auto r = clear_restricted_site(state, app);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.value().is_null());
  EXPECT_EQ(target(), std::nullopt);
}

TEST_F(RestrictedSiteTest, ClearClosesTheWindowAndDropsTheTarget) {
  ASSERT_TRUE(open_restricted_site(state, app, Sites{{"https://a.example"}}, std::nullopt));
  auto w = site_window();
  ASSERT_TRUE(clear_restricted_site(state, app));
  EXPECT_TRUE(w->closed);
  EXPECT_EQ(target(), std::nullopt);
  // Calling this with no window open is allowed and has no effect.
  close_restricted_site_window(app);  // nothing left to close: no effect
}

// Held between the worker's turns until the test lets it end.
std::atomic<bool> g_hold_worker{false};

// A desktop pointer move the worker has under way lands before the site
// window becomes the target, never after it.
TEST_F(RestrictedSiteTest, OpeningWaitsOutAPointerMoveUnderWay) {
  // These cells are shared between the command on this thread and the worker thread below.
  auto& cells = *state.input;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> landed{false};
  g_hold_worker.store(true);
  // The target is there before the worker starts and another is there when
  // it ends, so it never sleeps: the test waits on nothing of the worker's own.
  cells.POINTER_WORKER_ACTIVE.store(true);
  input::store_pointer_target(cells, 0.3, 0.3);
  // Runs the real worker loop. The move callback signals entry, blocks until released, then sets
  // landed. The pause callback spins while the hold flag is set, so the worker cannot begin a
  // second turn.
  std::thread worker([&] {
    input::pointer_worker_loop(
        cells,
        [&](double, double) {
          entered.set_value();
          released.wait();
          landed.store(true);
        },
        [] {
          while (g_hold_worker.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
  });
  // From here a move is under way and blocked inside the callback.
  entered.get_future().wait();
  // Releases the move after 100 ms. open_restricted_site has to wait that long for landed to be
  // true when it returns.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  ASSERT_TRUE(open_restricted_site(state, app, Sites{{"https://a.example"}}, std::nullopt));
  EXPECT_TRUE(landed.load());
  // Let go of the pause, then stop the worker as the program does: it wakes
  // from any sleep and ends.
  g_hold_worker.store(false);
  // The hold flag is cleared first so the pause callback returns, and the stop then ends the loop.
  input::stop_pointer_worker(cells);
  worker.join();
  releaser.join();
}

// A restricted viewer's input goes to the site window's page, as the page
// takes it, and nowhere else; once the window is gone it is refused.
TEST_F(RestrictedSiteTest, InputGoesToTheSiteWindowsPageOnly) {
  // A position the last viewer of the whole screen left for the pointer worker never lands.
  ASSERT_TRUE(set_pointer(state, app, 0.3, 0.3));
  // The desktop position is queued for the worker but not yet taken.
  ASSERT_TRUE(state.input->POINTER_PENDING.load());
  ASSERT_TRUE(open_restricted_site(state, app, Sites{{"https://a.example"}}, std::nullopt));
  // Opening the site window drops that queued desktop move.
  EXPECT_FALSE(state.input->POINTER_PENDING.load());
  auto w = site_window();
  using Kind = shell::ViewInput::Kind;
  using platform::MouseButton;
  using platform::NamedKey;
  // Defaults cover whatever a row leaves unset, so each row lists fields only up to the last one
  // it cares about. Button and key are compared only for the kinds that carry them.
  struct Want {
    Kind kind;
    bool has_position = false;
    double x = 0, y = 0;
    MouseButton button = MouseButton::left;
    std::int64_t vertical = 0, horizontal = 0;
    platform::InjectKey key = NamedKey::Space;
  };
  struct Case {
    const char* event;
    std::vector<Want> want;
  } cases[] = {
      {R"({"type":"mouse_move","x":0.25,"y":0.75})", {{Kind::move, true, 0.25, 0.75}}},
      {R"({"type":"mouse_down","button":"Right","x":1,"y":0})", {{Kind::press, true, 1, 0, MouseButton::right}}},
      {R"({"type":"mouse_up","button":"middle"})", {{Kind::release, false, 0, 0, MouseButton::middle}}},
      {R"({"type":"mouse_click","button":"left"})", {{Kind::press}, {Kind::release}}},
      {R"({"type":"mouse_scroll","dx":-2,"dy":3})", {{Kind::wheel, false, 0, 0, MouseButton::left, -3, -2}}},
      {R"({"type":"key_down","key":"Shift"})", {{Kind::key_down, false, 0, 0, MouseButton::left, 0, 0, NamedKey::Shift}}},
      {R"({"type":"key_down","key":"I"})", {{Kind::key_down, false, 0, 0, MouseButton::left, 0, 0, U'I'}}},
      {R"({"type":"key_up","key":"é"})", {{Kind::key_up, false, 0, 0, MouseButton::left, 0, 0, U'\u00e9'}}},
      {R"({"type":"key_down","key":"space"})", {{Kind::key_down, false, 0, 0, MouseButton::left, 0, 0, NamedKey::Space}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    w->inputs.clear();
    // Events go through the same reader as live input, so a parse failure shows here with the
    // reader's message.
    auto event = read_input_event(Json::parse(c.event));
    ASSERT_TRUE(event) << event.error();
    auto r = inject_input(state, app, event.value());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(w->inputs.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const auto& got = w->inputs[i];
      const auto& want = c.want[i];
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.has_position, want.has_position);
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
      if (want.kind == Kind::press || want.kind == Kind::release) {
        EXPECT_EQ(got.button, want.button);
      }
      EXPECT_EQ(got.wheel_vertical, want.vertical);
      EXPECT_EQ(got.wheel_horizontal, want.horizontal);
      if (want.kind == Kind::key_down || want.kind == Kind::key_up) {
        EXPECT_EQ(got.key, want.key);
      }
    }
  }
  // The pointer position goes straight to the page; the desktop's pointer worker gets nothing.
  w->inputs.clear();
  // Once a site window is the target, set_pointer sends one move to its page and leaves the
  // desktop queue empty.
  ASSERT_TRUE(set_pointer(state, app, 0.5, 0.125));
  ASSERT_EQ(w->inputs.size(), 1u);
  EXPECT_EQ(w->inputs[0].kind, Kind::move);
  EXPECT_EQ(w->inputs[0].x, 0.5);
  EXPECT_EQ(w->inputs[0].y, 0.125);
  EXPECT_FALSE(state.input->POINTER_PENDING.load());

  // What the page cannot take is refused with the reader's words.
  for (auto [event, error] : {std::pair{R"({"type":"key_down","key":"PrintScreen"})", "unsupported key: printscreen"},
                              std::pair{R"({"type":"mouse_down","button":"back"})", "unknown mouse button: back"}}) {
    // These messages come from the reader, with the key name lower-cased.
    auto r = inject_input(state, app, read_input_event(Json::parse(event)).value());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }

  // Closed by the host user: refused, by the window's id.
  w->inputs.clear();
  // Marked closed, as the host user's close leaves it; the label entry stays in the fake's map.
  w->closed = true;
  // inject_input and set_pointer both refuse with this text, which names the target id as
  // formatted by window_id_text.
  const std::string refused = "input refused: restricted window not found (" + window_id_text(w->id) + ")";
  auto key = read_input_event(Json::parse(R"({"type":"key_down","key":"a"})")).value();
  auto r = inject_input(state, app, key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), refused);
  auto moved = set_pointer(state, app, 0.5, 0.5);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), refused);
  // A window of another id under the same label is not the target either.
  w->closed = false;
  // The label is the same and the window is open, but the id no longer matches the stored target.
  // Input is refused naming the old id, and the window receives nothing.
  w->id += 1;
  r = inject_input(state, app, key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "input refused: restricted window not found (" + window_id_text(w->id - 1) + ")");
  EXPECT_TRUE(w->inputs.empty());
}

}  // namespace
}  // namespace quorvel::commands
