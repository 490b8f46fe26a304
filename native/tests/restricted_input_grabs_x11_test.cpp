// Input confined to the restricted-site window against the rest of the
// desktop, on a real X server with a window manager (openbox) and other
// programs: their key bindings and grabs get none of the viewer's input, and
// what the viewer holds down is let go wherever the window went.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/commands/input.h"
#include "input/confine.h"
#include "input/keys.h"
#include "input/mouse.h"
#include "support/xvfb_display.h"

// Last: Xlib's macros (None, Status, ...) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "support/x11_events.h"
#include "support/x11_test_window.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::TestWindow;

// The title every test gives its site window.
constexpr const char* kSiteTitle = "Quorvel Site \u2014 a.example";

AppState& host_state() {
  // Built once on first use and never freed, so every test, each helper and TearDown work on the
  // same input state.
  static auto* state = new AppState("https://api.example", SessionInfo{}, DeviceIdentity{});
  return *state;
}

Result<Json> inject(const Json& event) {
  // An event that does not parse comes back as an error prefixed "unreadable: ", so it is told
  // apart from a refusal by inject_input.
  auto read = commands::read_input_event(event);
  if (!read) return err("unreadable: " + read.error());
  return commands::inject_input(host_state(), read.value());
}

void expect_ok(const Json& event) {
  auto r = inject(event);
  // A non-fatal check: the loop of cases goes on, and the failure names the event and the error
  // text.
  EXPECT_TRUE(r.ok()) << event.dump() << ": " << (r.ok() ? "" : r.error());
}

// Builds an event such as {"type":"key_down","key":"t"}.
Json key(const char* type, const std::string& name) { return Json{{"type", type}, {"key", name}}; }

// Another program on the desktop, with a connection of its own.
class OtherProgram {
 public:
  // Connects to the server named by DISPLAY, which SetUpTestSuite sets, so this is a separate
  // client of the same server the viewer's input reaches.
  OtherProgram() : d_(XOpenDisplay(nullptr)) {}
  ~OtherProgram() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Display* display() const { return d_; }
  Window root() const { return DefaultRootWindow(d_); }
  KeyCode code(KeySym sym) const { return XKeysymToKeycode(d_, sym); }

  // The key and button events that reach it within a moment.
  std::vector<int> events() {
    // XSync first, so the server has processed every request sent on this connection, grabs
    // included, before waiting for events.
    XSync(d_, False);
    std::vector<int> types;
    test::events_within(d_, 200ms, [&](XEvent& e) {
      // KeyPress through ButtonRelease are the four key and button types, so motion and other
      // events are not counted.
      if (e.type >= KeyPress && e.type <= ButtonRelease) types.push_back(e.type);
    });
    return types;
  }

 private:
  Display* d_;
};

bool key_down_now(Display* d, KeySym sym) {
  // XQueryKeymap fills 32 bytes, one bit per keycode (256 in all). For keycode 37 that is byte 4,
  // bit 5.
  char keys[32] = {};
  XQueryKeymap(d, keys);
  const KeyCode code = XKeysymToKeycode(d, sym);
  return (keys[code / 8] & (1 << (code % 8))) != 0;
}

unsigned pointer_buttons(Display* d) {
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  // Only buttons 1 to 3 are kept, so held modifier keys in the mask do not count.
  return mask & (Button1Mask | Button2Mask | Button3Mask);
}

long current_desktop(Display* d) {
  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* data = nullptr;
  // Stays -1 when the property is missing or is not a single cardinal.
  long desktop = -1;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CURRENT_DESKTOP", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
      data != nullptr && count == 1) {
    // Xlib hands back 32-bit format data as an array of long, so one long is read.
    desktop = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) XFree(data);
  return desktop;
}

class RestrictedInputAgainstTheDesktop : public ::testing::Test {
 protected:
  // Runs once for the suite. It starts the X server, points DISPLAY at it for every later
  // XOpenDisplay(nullptr), and starts openbox. It then waits until openbox's start-up command has
  // created the ready file.
  static void SetUpTestSuite() {
    desktop_ = std::make_unique<Desktop>();
    ::setenv("DISPLAY", desktop_->server.name().c_str(), 1);
    // openbox runs its start-up command once it manages windows (it drops
    // map requests that come earlier, while it is still starting).
    char dir[] = "/tmp/quorvel-openbox-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so each run gets a directory of its own.
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string ready = std::string(dir) + "/ready";
    const std::string startup = "touch " + ready;
    const char* argv[] = {"openbox", "--startup", startup.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // openbox's stdout and stderr go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(::posix_spawnp(&desktop_->wm, "openbox", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Polls every 10 ms, for at most 1000 tries (about 10 s).
    for (int i = 0; i < 1000 && ::access(ready.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
    // Checked before the cleanup, so the ready file and directory are removed even when openbox
    // never started. The assertion comes after.
    const bool started = ::access(ready.c_str(), F_OK) == 0;
    ::unlink(ready.c_str());
    ::rmdir(dir);
    ASSERT_TRUE(started) << "openbox did not start";
  }
  void TearDown() override {
    // Lets go of anything a test left held and lifts the confinement on the shared state, so none
    // of it carries into the next test.
    input::release_held_keys(*host_state().input);
    input::release_held_buttons(*host_state().input);
    input::confine_input(*host_state().input, std::nullopt);
  }

  // The window id is passed as a 64-bit integer.
  static void confine(const TestWindow& site) { input::confine_input(*host_state().input, std::uint64_t{site.id()}); }

 private:
  // Ended when the process ends, after this thread's connections closed:
  // Xlib ends a process whose server went away under a connection.
  struct Desktop {
    test::XvfbDisplay server{"1280x800x24"};
    pid_t wm = 0;
    ~Desktop() {
      // wm stays 0 when openbox was never spawned, so there is nothing to stop.
      if (wm == 0) return;
      ::kill(wm, SIGTERM);
      int status = 0;
      ::waitpid(wm, &status, 0);
    }
  };
  static inline std::unique_ptr<Desktop> desktop_;
};

TEST_F(RestrictedInputAgainstTheDesktop, NoShortcutOfTheDesktopOrAnotherProgramFires) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // pressed in order, released in reverse
    KeySym grabbed;                 // another program's binding on the root, if any
    unsigned modifiers;
  };
  // The first two cases grab their combination on the root from another connection. The last two
  // grab nothing and depend on the window manager's own bindings, so only the site window's events
  // and the desktop number show whether they fired.
  const Case cases[] = {
      {"a terminal's Ctrl+Alt+T", {"Control", "Alt", "t"}, XK_t, ControlMask | Mod1Mask},
      {"another program's Super+K", {"Meta", "k"}, XK_k, Mod4Mask},
      {"the window manager's close", {"Alt", "F4"}, NoSymbol, 0},
      {"the window manager's desktop switch", {"Control", "Alt", "Right"}, NoSymbol, 0},
  };
  TestWindow site(kSiteTitle, 300, 200, 500, 400, 0xFF0000);
  ASSERT_TRUE(site.ok());
  site.own();
  OtherProgram other;
  // Recorded before any input. A negative value means the window manager has not published a
  // current desktop, so a desktop switch could not be detected.
  const long desktop = current_desktop(other.display());
  ASSERT_GE(desktop, 0);
  confine(site);
  for (const auto& c : cases) {
    if (c.grabbed != NoSymbol) {
      // Grabbed with exactly the modifiers the keys produce: Control with Alt for Ctrl+Alt+T, Mod4
      // for Super+K.
      XGrabKey(other.display(), other.code(c.grabbed), c.modifiers, other.root(), True, GrabModeAsync, GrabModeAsync);
    }
    // Makes sure the grab is in place before any key is injected.
    XSync(other.display(), False);
    site.focus();
    site.forget();
    for (const auto& k : c.keys) expect_ok(key("key_down", k));
    for (auto k = c.keys.rbegin(); k != c.keys.rend(); ++k) expect_ok(key("key_up", *k));

    // The site window got every key; nobody else got any, and nothing happened.
    auto seen = site.collect({KeyPress, KeyRelease, ClientMessage});
    // Each key gives one press and one release, so Ctrl+Alt+T must give exactly 6 events.
    EXPECT_EQ(seen.size(), 2 * c.keys.size()) << c.what;
    for (const auto& s : seen) EXPECT_NE(s.type, ClientMessage) << c.what << ": the window manager closed it";
    EXPECT_TRUE(other.events().empty()) << c.what;
    EXPECT_EQ(current_desktop(other.display()), desktop) << c.what;
    // Removed before the next case sets up its own grab.
    if (c.grabbed != NoSymbol) XUngrabKey(other.display(), other.code(c.grabbed), c.modifiers, other.root());
  }
}

TEST_F(RestrictedInputAgainstTheDesktop, InputIsRefusedWhileAnotherProgramHoldsTheDevice) {
  TestWindow site(kSiteTitle, 300, 200, 500, 400, 0xFF0000);
  ASSERT_TRUE(site.ok());
  site.own();
  site.focus();
  confine(site);
  // Gives the pointer a position in the site window first, so that later clicks can only be
  // refused because of the other program's grab.
  expect_ok(Json{{"type", "mouse_move"}, {"x", 0.5}, {"y", 0.5}});
  OtherProgram other;
  struct Case {
    const char* what;
    std::function<int()> grab;
    std::function<void()> ungrab;
    std::vector<Json> events;
    const char* refusal;
  };
  // The grab lambdas capture d and other by reference. They are only called inside this test,
  // while both are alive.
  Display* d = other.display();
  const Case cases[] = {
      {"an open menu's pointer grab",
       [&] {
         return XGrabPointer(d, other.root(), False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                             GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
       },
       [&] { XUngrabPointer(d, CurrentTime); },
       {Json{{"type", "mouse_click"}, {"button", "left"}}, Json{{"type", "mouse_down"}, {"button", "right"}},
        Json{{"type", "mouse_scroll"}, {"dx", 0}, {"dy", 1}}, Json{{"type", "mouse_move"}, {"x", 0.2}, {"y", 0.2}}},
       "input refused: another program holds the pointer"},
      {"a keyboard grab",
       [&] { return XGrabKeyboard(d, other.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime); },
       [&] { XUngrabKeyboard(d, CurrentTime); },
       {key("key_down", "a")},
       "input refused: another program holds the keyboard"},
  };
  for (const auto& c : cases) {
    // The grab must succeed, or the refusals below would test nothing.
    ASSERT_EQ(c.grab(), GrabSuccess) << c.what;
    XSync(d, False);
    site.forget();
    for (const auto& event : c.events) {
      auto r = inject(event);
      // Every event of the case is refused with that case's exact text, not only the first.
      ASSERT_FALSE(r.ok()) << c.what << ": " << event.dump();
      EXPECT_EQ(r.error(), c.refusal) << c.what;
    }
    EXPECT_TRUE(other.events().empty()) << c.what;
    EXPECT_TRUE(site.collect({ButtonPress, ButtonRelease, KeyPress, KeyRelease}).empty()) << c.what;
    // Ungrabbed and synced, so the next case and the final checks run with no grab in place.
    c.ungrab();
    XSync(d, False);
  }
  // Let go, the same input lands in the site window.
  expect_ok(Json{{"type", "mouse_click"}, {"button", "left"}});
  expect_ok(key("key_down", "a"));
  expect_ok(key("key_up", "a"));
  // A click gives a press and a release, and the key gives down and up: 4 events.
  EXPECT_EQ(site.collect({ButtonPress, ButtonRelease, KeyPress, KeyRelease}).size(), 4u);
}

TEST_F(RestrictedInputAgainstTheDesktop, TheSiteWindowsOwnPopupKeepsItsGrab) {
  TestWindow site(kSiteTitle, 300, 200, 500, 400, 0xFF0000);
  ASSERT_TRUE(site.ok());
  site.own();
  confine(site);
  expect_ok(Json{{"type", "mouse_move"}, {"x", 0.5}, {"y", 0.5}});
  // The site window takes the pointer grab itself, as its own popup would.
  ASSERT_TRUE(site.grab_pointer());
  site.forget();
  expect_ok(Json{{"type", "mouse_click"}, {"button", "left"}});
  // Injected input still reaches the window that holds the grab.
  EXPECT_EQ(site.collect({ButtonPress, ButtonRelease}).size(), 2u);
  OtherProgram other;
  // The site window's grab is still active after the injection, so another client's grab attempt
  // fails.
  EXPECT_EQ(XGrabPointer(other.display(), other.root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                         None, CurrentTime),
            AlreadyGrabbed);
}

TEST_F(RestrictedInputAgainstTheDesktop, AHeldKeyIsReleasedWhileTheSiteWindowIsMinimised) {
  TestWindow site(kSiteTitle, 300, 200, 500, 400, 0xFF0000);
  ASSERT_TRUE(site.ok());
  site.own();
  site.focus();
  confine(site);
  OtherProgram other;
  expect_ok(key("key_down", "Control"));
  // Checked from another connection, so the press is seen at the server, not only in the viewer's
  // own bookkeeping.
  ASSERT_TRUE(key_down_now(other.display(), XK_Control_L));
  site.minimise();
  // Accepted even though the window is minimised, because the key is held. Otherwise Control would
  // stay down on the desktop.
  expect_ok(key("key_up", "Control"));
  EXPECT_FALSE(key_down_now(other.display(), XK_Control_L));
  // A key that is not held is refused as before.
  auto r = inject(key("key_up", "a"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "input refused: window is not viewable");
}

TEST_F(RestrictedInputAgainstTheDesktop, AHeldButtonIsReleasedUnderAPopupOverThePoint) {
  // One release without a position and one with a position, so both forms must let go under the
  // menu.
  const Json cases[] = {Json{{"type", "mouse_up"}, {"button", "left"}},
                        Json{{"type", "mouse_up"}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}}};
  TestWindow site(kSiteTitle, 300, 200, 500, 400, 0xFF0000);
  ASSERT_TRUE(site.ok());
  site.own();
  confine(site);
  OtherProgram other;
  for (const auto& up : cases) {
    // Each round presses again, which only works if the previous round's release went through.
    expect_ok(Json{{"type", "mouse_down"}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}});
    ASSERT_EQ(pointer_buttons(other.display()), unsigned{Button1Mask});
    // A menu opens over the point, as a page's select box does.
    TestWindow menu("menu", 450, 300, 200, 200, 0x0000FF, {.override_redirect = true});
    ASSERT_TRUE(menu.ok());
    expect_ok(up);
    // No button may remain down, even though the menu now lies over the point.
    EXPECT_EQ(pointer_buttons(other.display()), 0u) << up.dump();
  }
}

}  // namespace
}  // namespace quorvel
