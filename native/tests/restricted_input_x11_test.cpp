// Input confined to the restricted-site window, on a real X server with real
// windows: a wide screen split into two RandR monitors (the primary on the
// right), a site window and other windows that record what reaches them.
// The process has an X server of its own: injected input is global.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/commands/input.h"
#include "input/confine.h"
#include "input/pointer_worker.h"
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

constexpr const char* kSite = "Quorvel Site";
constexpr const char* kNotFound = "input refused: restricted window not found (Quorvel Site)";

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

  static void confine() { input::confine_input(*host_state().input, std::string(kSite)); }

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

  confine();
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
  confine();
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

TEST_F(RestrictedInputOnX, ButtonsAndTheWheelActOnlyAtTheLastPositionInTheWindow) {
  TestWindow other("Other program", 0, 0, 2080, 800, 0x00FF00);
  TestWindow site("Quorvel Site \u2014 a.example", 900, 100, 400, 300, 0xFF0000);
  site.own();
  ASSERT_TRUE(other.ok() && site.ok());
  confine();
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
  TestWindow cover("Quorvel", 1000, 150, 200, 150, 0x0000FF);  // over the middle of the site window
  ASSERT_TRUE(site.ok() && cover.ok());
  confine();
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
  confine();
  expect_ok(R"({"type":"key_down","key":"a"})");
  expect_ok(R"({"type":"key_up","key":"a"})");
  EXPECT_EQ(site.collect({KeyPress, KeyRelease}).size(), 2u);
  EXPECT_TRUE(witness.collect({KeyPress, KeyRelease}).empty());

  // A site window that cannot have the focus (listed, as a window manager
  // lists a minimised one, but not shown) gets no key, and nobody else does.
  witness.focus();
  site.unmap();
  Display* d = witness.display();
  const Window listed[] = {site.id()};
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(listed), 1);
  XSync(d, False);
  expect_refused(R"({"type":"key_down","key":"b"})", "input refused: window is not viewable");
  XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False));
  XSync(d, False);
  EXPECT_TRUE(witness.collect({KeyPress, KeyRelease}).empty());
}

TEST_F(RestrictedInputOnX, NoInputWhileTheSiteWindowIsGone) {
  TestWindow witness("Other program", 0, 0, 2080, 800, 0x00FF00);
  ASSERT_TRUE(witness.ok());
  {
    TestWindow site("Quorvel Site \u2014 a.example", 900, 100, 400, 300, 0xFF0000);
    site.own();
    ASSERT_TRUE(site.ok());
    confine();
    expect_ok(move_json("mouse_move", 0.5, 0.5));
  }  // the viewer closed it (Alt+F4)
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
