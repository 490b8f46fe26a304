// Input confined to the restricted-site window, on a real X server with real
// windows: a wide screen split into two RandR monitors (the primary on the
// right), a site window and other windows that record what reaches them.
// The process has an X server of its own: injected input is global.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/commands/host.h"
#include "app/commands/input.h"
#include "app/commands/restricted_site.h"
#include "common/text.h"
#include "input/confine.h"
#include "input/mouse.h"
#include "input/pointer_worker.h"
#include "support/fake_app_handle.h"
#include "support/xvfb_display.h"

// Last: Xlib's macros (None, Status, ...) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include "support/x11_test_window.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::TestWindow;

// Another program's window, titled as the site window is.
constexpr const char* kLookalike = "Quorvel Site: my bank - Mail";

std::string not_found(Window site) { return "input refused: restricted window not found (" + window_id_text(site) + ")"; }

std::pair<int, int> pointer_at(Display* d) {
  Window root, child;
  int rx = -1, ry = -1, wx, wy;
  unsigned mask;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

AppState& host_state() {
  static auto* state = new AppState("https://api.example", SessionInfo{}, DeviceIdentity{});
  return *state;
}

Result<Json> inject(const std::string& json) {
  auto event = commands::read_input_event(Json::parse(json));
  if (!event) return err("unreadable: " + event.error());
  return commands::inject_input(host_state(), event.value());
}

std::string move_json(const char* type, double x, double y) {
  return std::string(R"({"type":")") + type + R"(","button":"left","x":)" + std::to_string(x) +
         R"(,"y":)" + std::to_string(y) + "}";
}

void expect_ok(const std::string& json) {
  auto r = inject(json);
  EXPECT_TRUE(r.ok()) << json << ": " << (r.ok() ? "" : r.error());
}

void expect_refused(const std::string& json, const std::string& text) {
  auto r = inject(json);
  ASSERT_FALSE(r.ok()) << json;
  EXPECT_EQ(r.error(), text) << json;
}

// 2080 x 800: a 800 x 600 monitor on the left, the primary (1280 x 800) on its right.
class RestrictedInputOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (server_ != nullptr) return;
    server_ = std::make_unique<test::XvfbDisplay>("2080x800x24");
    ::setenv("DISPLAY", server_->name().c_str(), 1);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // The right monitor takes the server's one output, whose own monitor
    // (the whole screen) goes away with that.
    XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
    ASSERT_TRUE(res != nullptr && res->noutput > 0);
    const RROutput output = res->outputs[0];
    XRRFreeScreenResources(res);
    auto add = [&](const char* name, bool primary, int x, int y, int w, int h) {
      XRRMonitorInfo* m = XRRAllocateMonitor(d, primary ? 1 : 0);
      if (primary) m->outputs[0] = output;
      m->name = XInternAtom(d, name, False);
      m->primary = primary ? True : False;
      m->x = x;
      m->y = y;
      m->width = w;
      m->height = h;
      m->mwidth = w / 4;
      m->mheight = h / 4;
      XRRSetMonitor(d, DefaultRootWindow(d), m);
      XRRFreeMonitors(m);
    };
    add("left", false, 0, 0, 800, 600);
    add("right", true, 800, 0, 1280, 800);
    int count = 0;
    XRRMonitorInfo* listed = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
    ASSERT_EQ(count, 2);
    XRRFreeMonitors(listed);
    // Kept open: the server forgets the monitors when its last client leaves.
    fixture_ = d;
  }
  void TearDown() override { input::confine_input(*host_state().input, std::nullopt); }

  static void confine(const TestWindow& site) { input::confine_input(*host_state().input, std::uint64_t{site.id()}); }

  // Ended when the process ends, after this thread's connections closed.
  static inline std::unique_ptr<test::XvfbDisplay> server_;
  static Display* fixture_;
};
Display* RestrictedInputOnX::fixture_ = nullptr;

TEST_F(RestrictedInputOnX, PositionsLandInTheWindowOnEitherMonitor) {
  TestWindow site("Quorvel Site \u2014 a.example", 900, 100, 400, 300, 0xFF0000);
  site.own();
  ASSERT_TRUE(site.ok());
  Display* d = site.display();

  // Without a restriction a position is a fraction of the primary monitor.
  expect_ok(move_json("mouse_move", 0.5, 0.5));
  EXPECT_EQ(pointer_at(d), std::make_pair(800 + 640, 400));

  confine(site);
  expect_ok(move_json("mouse_move", 0.5, 0.5));
  EXPECT_EQ(pointer_at(d), std::make_pair(1100, 250));  // 900 + round(199.5), 100 + round(149.5)
  expect_ok(move_json("mouse_move", 1, 1));
  EXPECT_EQ(pointer_at(d), std::make_pair(1299, 399));

  // On the monitor that is not the primary.
  site.move(100, 200);
  expect_ok(move_json("mouse_move", 0.5, 0.5));
  EXPECT_EQ(pointer_at(d), std::make_pair(300, 350));
  expect_ok(move_json("mouse_down", 0, 1));
  expect_ok(move_json("mouse_up", 0, 1));
  auto presses = site.collect({ButtonPress, ButtonRelease});
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(std::make_pair(presses[0].x, presses[0].y), std::make_pair(100, 499));
  EXPECT_EQ(std::make_pair(presses[1].x, presses[1].y), std::make_pair(100, 499));
}

TEST_F(RestrictedInputOnX, EveryEventUsesTheWindowsPlaceWhenItIsInjected) {
  TestWindow site("Quorvel Site \u2014 a.example", 900, 100, 400, 300, 0xFF0000);
  site.own();
  ASSERT_TRUE(site.ok());
  confine(site);
  AppState& state = host_state();
  ASSERT_TRUE(input::start_pointer_worker(state.input).ok());
  for (int i = 0; i < 20; ++i) {
    site.move(900 + 10 * i, 100 + 5 * i);
    // Straight in, and through the pointer worker.
    expect_ok(move_json("mouse_move", 0, 0));
    EXPECT_EQ(pointer_at(site.display()), std::make_pair(900 + 10 * i, 100 + 5 * i)) << i;
    const double f = 0.1 + 0.01 * i;
    ASSERT_TRUE(commands::set_pointer(state, f, f).ok());
    const std::pair<int, int> expected{900 + 10 * i + static_cast<int>(std::lround(f * 399)),
                                       100 + 5 * i + static_cast<int>(std::lround(f * 299))};
    for (int wait = 0; wait < 100 && pointer_at(site.display()) != expected; ++wait) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(pointer_at(site.display()), expected) << i;
  }
  input::stop_pointer_worker(*state.input);
}

// The viewer's moves still on their way when its session ends (the pointer
// worker in the middle of one, a newer one stored for it) land in the site
// window or nowhere, whichever command ends the restriction, and never on the
// monitor that input is freed to afterwards.
TEST_F(RestrictedInputOnX, AMoveOnItsWayWhenTheRestrictionEndsLandsInTheWindowOrNowhere) {
  struct Case {
    const char* name;
    bool worker_stops;
    std::function<void(AppState&, shell::AppHandle&)> end;
  };
  const Case cases[] = {
      {"stop_host", true, [](AppState& s, shell::AppHandle& a) { (void)commands::stop_host(s, a); }},
      {"clear_restricted_site", false,
       [](AppState& s, shell::AppHandle& a) { (void)commands::clear_restricted_site(s, a); }},
  };
  TestWindow site("Quorvel Site \u2014 a.example", 900, 100, 400, 300, 0xFF0000);
  site.own();
  ASSERT_TRUE(site.ok());
  AppState& state = host_state();
  input::InputCells& cells = *state.input;
  test::FakeAppHandle app;
  // A pointer worker of the test's own, so that it can be joined.
  auto run_worker = [&cells](input::PointerMove move) {
    cells.POINTER_WORKER_ACTIVE.store(true);
    return std::thread([&cells, move] { input::pointer_worker_loop(cells, move, [] {}); });
  };
  auto plain_move = [&cells](double x, double y) { (void)input::move_mouse_abs(cells, x, y); };
  for (const Case& c : cases) {
    confine(site);
    // Its first move waits, once on its way, until the test lets it go.
    std::promise<void> in_move;
    std::promise<void> let_go;
    std::shared_future<void> go = let_go.get_future().share();
    bool held = false;
    std::thread worker = run_worker([&](double x, double y) {
      if (!std::exchange(held, true)) {
        in_move.set_value();
        go.wait();
      }
      plain_move(x, y);
    });
    input::store_pointer_target(cells, 0.5, 0.5);
    in_move.get_future().wait();
    input::store_pointer_target(cells, 0.1, 0.9);

    auto ended = std::async(std::launch::async, [&] { c.end(state, app); });
    // Done at once, or waiting for the move on its way: either way it goes on now.
    (void)ended.wait_for(200ms);
    let_go.set_value();
    ended.wait();
    if (c.worker_stops) {
      worker.join();
      worker = run_worker(plain_move);  // the next session's
    }
    std::this_thread::sleep_for(100ms);
    // The held move in the window; the newer one there too, or dropped.
    const auto at = pointer_at(site.display());
    EXPECT_TRUE(at == std::make_pair(1100, 250) || at == std::make_pair(940, 369))
        << c.name << ": " << at.first << "," << at.second;
    input::stop_pointer_worker(cells);
    worker.join();
  }
}

TEST_F(RestrictedInputOnX, ButtonsAndTheWheelActOnlyAtTheLastPositionInTheWindow) {
  TestWindow other("Other program", 0, 0, 2080, 800, 0x00FF00);
  TestWindow site("Quorvel Site \u2014 a.example", 900, 100, 400, 300, 0xFF0000);
  site.own();
  ASSERT_TRUE(other.ok() && site.ok());
  confine(site);
  // No position in the window yet: nothing to act on.
  expect_refused(R"({"type":"mouse_click","button":"left"})",
                 "input refused: no pointer position in the restricted window yet");
  expect_ok(move_json("mouse_move", 0.25, 0.5));
  // The host's own user moves the pointer away.
  XWarpPointer(other.display(), 0, DefaultRootWindow(other.display()), 0, 0, 0, 0, 100, 700);
  XSync(other.display(), False);
  site.forget();
  other.forget();
  expect_ok(R"({"type":"mouse_click","button":"left"})");
  expect_ok(R"({"type":"mouse_down","button":"right"})");
  expect_ok(R"({"type":"mouse_up","button":"right"})");
  expect_ok(R"({"type":"mouse_scroll","dx":0,"dy":1})");
  auto seen = site.collect({ButtonPress, ButtonRelease});
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& s : seen) EXPECT_EQ(std::make_pair(s.x, s.y), std::make_pair(1000, 250));  // 900 + round(99.75)
  EXPECT_TRUE(other.collect({ButtonPress, ButtonRelease}).empty());
}

TEST_F(RestrictedInputOnX, NothingLandsOnAWindowLyingOverTheSiteWindow) {
  TestWindow site("Quorvel Site \u2014 a.example", 900, 100, 400, 300, 0xFF0000);
  site.own();
  TestWindow cover(kLookalike, 1000, 150, 200, 150, 0x0000FF);  // over the middle of the site window
  ASSERT_TRUE(site.ok() && cover.ok());
  confine(site);
  const char* covered = "input refused: another window lies over the restricted window there";
  expect_ok(move_json("mouse_move", 0.05, 0.05));
  cover.forget();
  expect_refused(move_json("mouse_move", 0.5, 0.5), covered);
  expect_refused(move_json("mouse_down", 0.5, 0.5), covered);
  expect_ok(R"({"type":"mouse_click","button":"left"})");  // at the last position, uncovered
  EXPECT_TRUE(cover.collect({ButtonPress, ButtonRelease, MotionNotify}).empty());
  EXPECT_EQ(site.collect({ButtonPress}).size(), 1u);
  // Moved away, the window no longer covers that point.
  cover.move(1500, 500);
  expect_ok(move_json("mouse_down", 0.5, 0.5));
  expect_ok(move_json("mouse_up", 0.5, 0.5));
  EXPECT_EQ(site.collect({ButtonPress, ButtonRelease}).size(), 2u);
}

TEST_F(RestrictedInputOnX, KeysGoToTheSiteWindowOnly) {
  TestWindow witness("Other program", 0, 0, 800, 600, 0x00FF00);
  TestWindow site("Quorvel Site \u2014 a.example", 900, 100, 400, 300, 0xFF0000);
  site.own();
  ASSERT_TRUE(witness.ok() && site.ok());
  witness.focus();
  confine(site);
  expect_ok(R"({"type":"key_down","key":"a"})");
  expect_ok(R"({"type":"key_up","key":"a"})");
  EXPECT_EQ(site.collect({KeyPress, KeyRelease}).size(), 2u);
  EXPECT_TRUE(witness.collect({KeyPress, KeyRelease}).empty());

  // A site window that cannot have the focus (not shown, as a minimised one)
  // gets no key, and nobody else does.
  witness.focus();
  site.unmap();
  expect_refused(R"({"type":"key_down","key":"b"})", "input refused: window is not viewable");
  EXPECT_TRUE(witness.collect({KeyPress, KeyRelease}).empty());
}

TEST_F(RestrictedInputOnX, NoInputWhileTheSiteWindowIsGone) {
  TestWindow witness(kLookalike, 0, 0, 2080, 800, 0x00FF00);
  ASSERT_TRUE(witness.ok());
  Window closed = 0;
  {
    TestWindow site("Quorvel Site \u2014 a.example", 900, 100, 400, 300, 0xFF0000);
    site.own();
    ASSERT_TRUE(site.ok());
    confine(site);
    closed = site.id();
    expect_ok(move_json("mouse_move", 0.5, 0.5));
  }  // the viewer closed it (Alt+F4); the look-alike is never taken in its place
  const std::string kNotFound = not_found(closed);
  witness.focus();
  witness.forget();
  expect_refused(move_json("mouse_move", 0.25, 0.25), kNotFound);
  expect_refused(move_json("mouse_down", 0.25, 0.25), kNotFound);
  expect_refused(R"({"type":"mouse_click","button":"left"})", kNotFound);
  expect_refused(R"({"type":"mouse_scroll","dx":0,"dy":2})", kNotFound);
  expect_refused(R"({"type":"key_down","key":"Enter"})", kNotFound);
  auto pointed = commands::set_pointer(host_state(), 0.3, 0.3);
  ASSERT_FALSE(pointed.ok());
  EXPECT_EQ(pointed.error(), kNotFound);
  EXPECT_TRUE(witness.collect({ButtonPress, ButtonRelease, KeyPress, KeyRelease, MotionNotify}).empty());
}

}  // namespace
}  // namespace quorvel
