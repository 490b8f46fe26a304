// Injected input checked on a real X server by independent witnesses: a small
// X client that records what reaches its window, and xdotool for the pointer.
// Each test process starts an X server of its own, because injected input is
// global and would disturb (and be disturbed by) tests sharing a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/commands/host.h"
#include "app/commands/input.h"
#include "input/pointer_worker.h"
#include "platform/platform.h"
#include "support/fake_app_handle.h"
#include "support/xvfb_display.h"

// Last: Xlib's macros (None, Status, ...) clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "support/x11_events.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

struct Seen {
  int type = 0;
  unsigned detail = 0;  // button or keycode
  KeySym sym = NoSymbol;
  std::string text;
  int x = 0;
  int y = 0;
};

// A window over the whole screen that has the keyboard focus and records
// the pointer and key events reaching it.
class Witness {
 public:
  Witness() {
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   StructureNotifyMask;
    w_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(d_, w_);
    XEvent e;
    do XWindowEvent(d_, w_, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    // Follow keymap changes the way toolkits do, so a keysym put on a spare
    // keycode is seen even though the key table was loaded before.
    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(d_, &opcode, &xkb_event_, &error_base, &major, &minor)) {
      XkbSelectEvents(d_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    }
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~Witness() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  Display* display() const { return d_; }

  // Events of the given types that arrive within `wait`, in order.
  std::vector<Seen> collect(std::vector<int> types, std::chrono::milliseconds wait = 300ms) {
    std::vector<Seen> out;
    test::events_within(d_, wait, [&](XEvent& e) {
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
      if (xkb_event_ != 0 && e.type == xkb_event_) {
        XkbRefreshKeyboardMapping(reinterpret_cast<XkbMapNotifyEvent*>(&e));
      }
      if (std::find(types.begin(), types.end(), e.type) == types.end()) return;
      Seen s;
      s.type = e.type;
      if (e.type == KeyPress || e.type == KeyRelease) {
        char buf[16] = {};
        int n = XLookupString(&e.xkey, buf, sizeof buf - 1, &s.sym, nullptr);
        s.text.assign(buf, static_cast<std::size_t>(n > 0 ? n : 0));
        s.detail = e.xkey.keycode;
      } else if (e.type == ButtonPress || e.type == ButtonRelease) {
        s.detail = e.xbutton.button;
      } else if (e.type == MotionNotify) {
        s.x = e.xmotion.x_root;
        s.y = e.xmotion.y_root;
      }
      out.push_back(s);
    });
    return out;
  }

 private:
  Display* d_ = nullptr;
  Window w_ = 0;
  int xkb_event_ = 0;
};

// Where xdotool sees the pointer.
std::pair<int, int> pointer_location() {
  FILE* p = popen("xdotool getmouselocation --shell", "r");
  if (p == nullptr) return {-1, -1};
  int x = -1, y = -1;
  char line[128];
  while (fgets(line, sizeof line, p) != nullptr) {
    std::sscanf(line, "X=%d", &x);
    std::sscanf(line, "Y=%d", &y);
  }
  pclose(p);
  return {x, y};
}

// Waits up to two seconds for the keyboard mapping to lose `sym`.
bool eventually_no_keycode_has(Display* d, KeySym sym) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    int found = 0;
    for (int i = 0; i < (max - min + 1) * per; ++i) found += map[i] == sym;
    XFree(map);
    if (found == 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The program's state, one for the whole process as in the program; kept to
// the end like the X server.
AppState& host_state() {
  static auto* state = new AppState("https://api.example", SessionInfo{}, DeviceIdentity{});
  return *state;
}
// No site window: the whole screen's input.
test::FakeAppHandle& no_windows() {
  static auto* app = new test::FakeAppHandle();
  return *app;
}

Result<Json> inject(const char* json) {
  auto event = commands::read_input_event(Json::parse(json));
  if (!event) return err("unreadable: " + event.error());
  return commands::inject_input(host_state(), no_windows(), event.value());
}

void expect_injected(const char* json) {
  auto r = inject(json);
  EXPECT_TRUE(r.ok()) << json << ": " << (r.ok() ? "" : r.error());
  if (r.ok()) {
    EXPECT_TRUE(r.value().is_null());
  }
}

class InputOnX : public ::testing::Test {
 protected:
  // One server for the whole process, ended with it: the injectors keep their
  // connections to the last.
  static void SetUpTestSuite() {
    if (server_ != nullptr) return;
    server_ = new test::XvfbDisplay(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    ::setenv("DISPLAY", server_->name().c_str(), 1);
  }
  void SetUp() override { ASSERT_TRUE(witness_.ok()); }
  static test::XvfbDisplay* server_;
  Witness witness_;
};
test::XvfbDisplay* InputOnX::server_ = nullptr;

TEST_F(InputOnX, AbsoluteMovesLandOnTheExpectedPixel) {
  struct Case {
    const char* event;
    int x, y;
  } cases[] = {
      {R"({"type":"mouse_move","x":0.25,"y":0.75})", 320, 599},  // round(0.25 * 1279), round(0.75 * 799)
      {R"({"type":"mouse_move","x":1.5,"y":-0.2})", 1279, 0},
      {R"({"type":"mouse_move","x":0,"y":1})", 0, 799},
      {R"({"type":"mouse_move","x":0.5,"y":0.5})", 640, 400},
      // a press with a position moves first; with only x it does not move
      {R"({"type":"mouse_down","button":"left","x":0.1,"y":0.2})", 128, 160},
      {R"({"type":"mouse_up","button":"left","x":0.9})", 128, 160},
  };
  for (const auto& c : cases) {
    expect_injected(c.event);
    EXPECT_EQ(pointer_location(), std::make_pair(c.x, c.y)) << c.event;
  }
  // A direct move also leaves the position for the pointer worker.
  EXPECT_TRUE(host_state().input->POINTER_PENDING.load());
  EXPECT_EQ(host_state().input->POINTER_TARGET.load(), (std::uint64_t{32768} << 16) | 32768);
}

TEST_F(InputOnX, ButtonsAndWheelArriveAsButtonEvents) {
  expect_injected(R"({"type":"mouse_move","x":0.5,"y":0.5})");
  witness_.collect({ButtonPress, ButtonRelease}, 50ms);
  expect_injected(R"({"type":"mouse_down","button":"LEFT"})");
  expect_injected(R"({"type":"mouse_up","button":"left"})");
  expect_injected(R"({"type":"mouse_down","button":"Right"})");
  expect_injected(R"({"type":"mouse_up","button":"right"})");
  expect_injected(R"({"type":"mouse_click","button":"middle"})");
  expect_injected(R"({"type":"mouse_scroll","dx":0,"dy":3})");   // down: button 5, three steps
  expect_injected(R"({"type":"mouse_scroll","dx":-2,"dy":-1})");  // up once, then left twice
  expect_injected(R"({"type":"mouse_scroll","dx":1,"dy":0})");    // right
  expect_injected(R"({"type":"mouse_scroll","dx":0,"dy":0})");    // nothing
  auto r = inject(R"({"type":"mouse_click","button":"back"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unknown mouse button: back");

  std::vector<std::pair<int, unsigned>> seen;
  for (const auto& s : witness_.collect({ButtonPress, ButtonRelease})) seen.emplace_back(s.type, s.detail);
  const int P = ButtonPress, R = ButtonRelease;
  std::vector<std::pair<int, unsigned>> expected{{P, 1}, {R, 1}, {P, 3}, {R, 3}, {P, 2}, {R, 2}, {P, 5}, {R, 5},
                                                 {P, 5}, {R, 5}, {P, 5}, {R, 5}, {P, 4}, {R, 4}, {P, 6}, {R, 6},
                                                 {P, 6}, {R, 6}, {P, 7}, {R, 7}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(pointer_location(), std::make_pair(640, 400));  // buttons and wheel act where the pointer is
}

TEST_F(InputOnX, KeysArriveAsTheirKeysyms) {
  Display* d = witness_.display();
  const unsigned a_key = XKeysymToKeycode(d, XK_a);
  ASSERT_EQ(XKeysymToKeycode(d, XK_eacute), 0) << "the test needs a layout without é";

  for (const char* key : {"Enter", "a", "A", "é", "Escape", "Tab"}) {
    expect_injected(("{\"type\":\"key_down\",\"key\":\"" + std::string(key) + "\"}").c_str());
    expect_injected(("{\"type\":\"key_up\",\"key\":\"" + std::string(key) + "\"}").c_str());
  }
  // The case comes from the viewer's own Shift.
  expect_injected(R"({"type":"key_down","key":"Shift"})");
  expect_injected(R"({"type":"key_down","key":"A"})");
  expect_injected(R"({"type":"key_up","key":"A"})");
  expect_injected(R"({"type":"key_up","key":"Shift"})");

  auto seen = witness_.collect({KeyPress, KeyRelease}, 500ms);
  std::vector<std::pair<int, KeySym>> syms;
  for (const auto& s : seen) syms.emplace_back(s.type, s.sym);
  const int P = KeyPress, R = KeyRelease;
  std::vector<std::pair<int, KeySym>> expected{
      {P, XK_Return}, {R, XK_Return}, {P, XK_a},      {R, XK_a},       {P, XK_a},   {R, XK_a},
      {P, XK_eacute}, {R, XK_eacute}, {P, XK_Escape}, {R, XK_Escape},  {P, XK_Tab}, {R, XK_Tab},
      {P, XK_Shift_L}, {P, XK_A},     {R, XK_A},      {R, XK_Shift_L}};
  EXPECT_EQ(syms, expected);
  ASSERT_EQ(seen.size(), expected.size());
  EXPECT_EQ(seen[2].detail, a_key);
  EXPECT_EQ(seen[4].detail, a_key);  // "A" presses the A key itself
  EXPECT_EQ(seen[6].text, "\xE9");   // Latin-1 from XLookupString
  EXPECT_EQ(seen[13].text, "A");

  // The borrowed keycode is given back shortly after its release.
  EXPECT_TRUE(eventually_no_keycode_has(d, XK_eacute));
}

// How a key is named to the program's own pages follows the host's keymap
// as it is now, also after the keymap changed (another layout added).
TEST_F(InputOnX, NativeKeyFollowsTheCurrentKeymap) {
  const auto keycode_of = [](KeySym sym) {
    Display* fresh = XOpenDisplay(nullptr);
    const unsigned code = XKeysymToKeycode(fresh, sym);
    XCloseDisplay(fresh);
    return code;
  };
  const auto layout = [](const char* layouts) {
    return std::system((std::string("setxkbmap -layout ") + layouts).c_str()) == 0;
  };
  constexpr char32_t kGeorgianVin = U'\u10D5';
  ASSERT_NE(keycode_of(XK_v), 0u);
  EXPECT_EQ(platform::native_key(kGeorgianVin).scan_code, 0u) << "the test needs a keymap without Georgian";
  EXPECT_EQ(platform::native_key(U'v').scan_code, keycode_of(XK_v));

  ASSERT_TRUE(layout("us,ge"));
  struct Restore {
    std::function<bool(const char*)> set;
    ~Restore() { set("us"); }
  } restore{layout};
  EXPECT_EQ(platform::native_key(kGeorgianVin).scan_code, keycode_of(XK_v));
  EXPECT_EQ(platform::native_key(kGeorgianVin).virtual_key, 0x10010D5u);
  EXPECT_EQ(platform::native_key(U'v').scan_code, keycode_of(XK_v));
}

TEST_F(InputOnX, KeyErrorsAndUnpairedReleases) {
  auto r = inject(R"({"type":"key_down","key":"AltGraph"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unsupported key: altgraph");
  r = inject(R"({"type":"key_up","key":"F13"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unsupported key: f13");

  // A release without its press is sent and succeeds; the server drops it, and
  // the key works normally afterwards.
  expect_injected(R"({"type":"key_up","key":"Home"})");
  expect_injected(R"({"type":"key_up","key":"ß"})");
  expect_injected(R"({"type":"key_down","key":"ß"})");
  expect_injected(R"({"type":"key_up","key":"ß"})");
  auto seen = witness_.collect({KeyPress, KeyRelease});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, KeyPress);
  EXPECT_EQ(seen[0].sym, static_cast<KeySym>(XK_ssharp));
  EXPECT_EQ(seen[1].type, KeyRelease);
  EXPECT_TRUE(eventually_no_keycode_has(witness_.display(), XK_ssharp));
}

TEST_F(InputOnX, WhatAViewerHoldsIsReleasedWhenHostingStopsOrTheProgramEnds) {
  Display* d = witness_.display();
  const unsigned control = XKeysymToKeycode(d, XK_Control_L);
  const unsigned shift = XKeysymToKeycode(d, XK_Shift_L);
  AppState& state = host_state();
  test::FakeAppHandle app;
  const std::function<void()> stops[] = {[&] { (void)commands::stop_host(state, app); },
                                         [&] { commands::stop_host_at_exit(state); }};
  for (const auto& stop : stops) {
    expect_injected(R"({"type":"mouse_move","x":0.5,"y":0.5})");
    expect_injected(R"({"type":"key_down","key":"Control"})");
    expect_injected(R"({"type":"key_down","key":"Shift"})");
    expect_injected(R"({"type":"key_down","key":"é"})");
    expect_injected(R"({"type":"key_down","key":"Tab"})");
    expect_injected(R"({"type":"key_up","key":"Tab"})");
    expect_injected(R"({"type":"mouse_down","button":"left"})");
    expect_injected(R"({"type":"mouse_click","button":"right"})");
    witness_.collect({KeyPress, KeyRelease, ButtonPress, ButtonRelease}, 100ms);

    stop();
    auto seen = witness_.collect({KeyPress, KeyRelease, ButtonPress, ButtonRelease});
    ASSERT_EQ(seen.size(), 4u);
    // Last pressed first: é, Shift, Control; then the button.
    EXPECT_EQ(seen[0].type, KeyRelease);
    EXPECT_EQ(std::make_pair(seen[1].type, seen[1].detail), std::make_pair(int{KeyRelease}, shift));
    EXPECT_EQ(std::make_pair(seen[2].type, seen[2].detail), std::make_pair(int{KeyRelease}, control));
    EXPECT_EQ(std::make_pair(seen[3].type, seen[3].detail), std::make_pair(int{ButtonRelease}, 1u));
    char keys[32];
    XQueryKeymap(d, keys);
    EXPECT_EQ(std::string(keys, sizeof keys), std::string(sizeof keys, '\0'));
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask | ShiftMask | ControlMask), 0u);

    // Released once: a second stop sends nothing.
    stop();
    EXPECT_TRUE(witness_.collect({KeyRelease, ButtonRelease}, 100ms).empty());
  }
}

TEST_F(InputOnX, PointerWorkerAppliesOnlyTheNewestPosition) {
  expect_injected(R"({"type":"mouse_move","x":0,"y":0})");
  AppState& state = host_state();
  state.input->POINTER_PENDING = false;

  // No worker yet: the position waits.
  ASSERT_TRUE(commands::set_pointer(state, no_windows(), 0.9, 0.9).ok());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pointer_location(), std::make_pair(0, 0));

  ASSERT_TRUE(input::start_pointer_worker(state.input).value());
  witness_.collect({MotionNotify}, 100ms);
  EXPECT_EQ(pointer_location(), std::make_pair(1151, 719));  // round(0.9 * 1279), round(0.9 * 799)

  // A burst far faster than the worker's pause: only a few positions are applied, the last one among them.
  for (int i = 0; i <= 2000; ++i) {
    double f = 0.1 + 0.8 * (i % 100) / 100.0;
    ASSERT_TRUE(commands::set_pointer(state, no_windows(), i == 2000 ? 0.25 : f, i == 2000 ? 0.5 : f).ok());
  }
  auto moves = witness_.collect({MotionNotify}, 200ms);
  ASSERT_FALSE(moves.empty());
  EXPECT_LE(moves.size(), 5u);
  EXPECT_EQ(moves.back().x, 320);
  EXPECT_EQ(moves.back().y, 400);

  // The same position again is not sent again.
  ASSERT_TRUE(commands::set_pointer(state, no_windows(), 0.25, 0.5).ok());
  EXPECT_TRUE(witness_.collect({MotionNotify}, 100ms).empty());

  // Stopped: positions wait again.
  state.input->POINTER_WORKER_ACTIVE = false;
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(commands::set_pointer(state, no_windows(), 0.75, 0.75).ok());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pointer_location(), std::make_pair(320, 400));
}

}  // namespace
}  // namespace quorvel
