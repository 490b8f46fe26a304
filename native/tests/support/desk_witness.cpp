// Another program on the desktop, for the whole-program tests: a window of its
// own, XI2 passive grabs on the XTEST devices and on every device, core
// passive grabs on the root and XI2 raw events. Each event it gets is one JSON
// line on stdout. Commands on stdin, one a line:
//   grab           grab pointer and keyboard on its window, print both statuses, let go
//   owner NAME     print the owner of the selection NAME
// Usage: quorvel_test_desk_witness TITLE
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/json_lines.h"

namespace {

// The one connection every function uses; main opens it before anything else runs.
Display* dpy = nullptr;
// The witness's own window: core key and button events are selected on it, and the grab command
// grabs on it.
Window own = 0;

// Exit status 2 covers setup errors, unknown commands and any X error other than BadAccess.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "desk_witness: %s\n", what.c_str());
  std::exit(2);
}

using quorvel::test::json_hex;
using quorvel::test::json_line;
using quorvel::test::json_string;

const char* grab_status(int s) {
  switch (s) {
    case GrabSuccess: return "GrabSuccess";
    case AlreadyGrabbed: return "AlreadyGrabbed";
    case GrabInvalidTime: return "GrabInvalidTime";
    case GrabNotViewable: return "GrabNotViewable";
    case GrabFrozen: return "GrabFrozen";
    default: return "unknown";
  }
}

// Among all XI2 devices, matches both the exact name and the use; if several match, the last one
// wins, and none ends the program.
int find_device(const char* name, int use) {
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &n);
  int id = -1;
  for (int i = 0; i < n; ++i)
    if (info[i].use == use && std::strcmp(info[i].name, name) == 0) id = info[i].deviceid;
  XIFreeDeviceInfo(info);
  if (id < 0) fail(std::string("no device ") + name);
  return id;
}

// Prints each passive grab's outcome: a grab that failed would hide what it
// was meant to witness.
void report_grab(const std::string& what, int failed, int status) {
  // ok needs both the request's result and the per-modifier status to be zero; core grabs pass
  // status 0, so only their error counts.
  json_line("{\"grabbed\":" + json_string(what) + ",\"ok\":" + (failed == 0 && status == 0 ? "true" : "false") + "}");
}

// h and i (typed by the tests) with any modifiers: not t, whose grab would
// keep the window manager's Ctrl+Alt+T binding from ever seeing it.
void grab_keys(int device, const std::string& device_name) {
  // Sized for every XI2 event type and zeroed, so only the bits set below select anything.
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XISetMask(bits, XI_KeyRelease);
  XIEventMask mask{device, static_cast<int>(sizeof bits), bits};
  for (KeySym sym : {XK_h, XK_i}) {
    // A single XIAnyModifier entry makes the grab hold whatever modifiers are down; the server
    // writes this entry's outcome into status.
    XIGrabModifiers mods{static_cast<int>(XIAnyModifier), 0};
    int failed = XIGrabKeycode(dpy, device, XKeysymToKeycode(dpy, sym), DefaultRootWindow(dpy), XIGrabModeAsync,
                               XIGrabModeAsync, False, &mask, 1, &mods);
    report_grab(device_name + " key " + XKeysymToString(sym), failed, mods.status);
  }
}

void grab_buttons(int device, const std::string& device_name) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_ButtonPress);
  XISetMask(bits, XI_ButtonRelease);
  XIEventMask mask{device, static_cast<int>(sizeof bits), bits};
  // Only buttons 2 and 3 are grabbed.
  for (int button : {2, 3}) {
    XIGrabModifiers mods{static_cast<int>(XIAnyModifier), 0};
    int failed = XIGrabButton(dpy, device, button, DefaultRootWindow(dpy), None, XIGrabModeAsync, XIGrabModeAsync,
                              False, &mask, 1, &mods);
    report_grab(device_name + " button " + std::to_string(button), failed, mods.status);
  }
}

// Set by on_error, cleared before each core grab and read only after an XSync.
bool grab_failed = false;
// A core grab that clashes with another client's comes back later as BadAccess, which is only
// recorded; any other error ends the program.
int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) grab_failed = true;
  else fail("X error " + std::to_string(e->error_code));
  return 0;
}

void core_grabs() {
  Window root = DefaultRootWindow(dpy);
  struct Chord {
    const char* name;
    KeySym sym;
    unsigned mods;
  };
  // Both chords use k, with exact modifiers rather than any, so only these two combinations are
  // grabbed.
  for (const Chord& c : {Chord{"Ctrl+Alt+K", XK_k, ControlMask | Mod1Mask}, Chord{"Super+K", XK_k, Mod4Mask}}) {
    grab_failed = false;
    XGrabKey(dpy, XKeysymToKeycode(dpy, c.sym), c.mods, root, True, GrabModeAsync, GrabModeAsync);
    // Forces the server to process the grab and any BadAccess to reach on_error before grab_failed
    // is read; without it the report could say ok for a grab that failed.
    XSync(dpy, False);
    report_grab(std::string("core ") + c.name, grab_failed ? 1 : 0, 0);
  }
}

// Selected on the root for all master devices; they reach the loop as generic events and are
// printed by report_generic.
void select_raw() {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion})
    XISetMask(bits, type);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
}

// Only the nine types below are printed; any other XI2 event is dropped.
void report_generic(XGenericEventCookie* cookie) {
  const char* name = nullptr;
  switch (cookie->evtype) {
    case XI_KeyPress: name = "KeyPress"; break;
    case XI_KeyRelease: name = "KeyRelease"; break;
    case XI_ButtonPress: name = "ButtonPress"; break;
    case XI_ButtonRelease: name = "ButtonRelease"; break;
    case XI_RawKeyPress: name = "RawKeyPress"; break;
    case XI_RawKeyRelease: name = "RawKeyRelease"; break;
    case XI_RawButtonPress: name = "RawButtonPress"; break;
    case XI_RawButtonRelease: name = "RawButtonRelease"; break;
    case XI_RawMotion: name = "RawMotion"; break;
    default: return;
  }
  int device = 0, source = 0, detail = 0;
  // The raw types are consecutive constants, so this range holds exactly the five raw types; their
  // data is an XIRawEvent, the others an XIDeviceEvent, and the cast must match.
  bool raw = cookie->evtype >= XI_RawKeyPress && cookie->evtype <= XI_RawMotion;
  if (raw) {
    auto* e = static_cast<XIRawEvent*>(cookie->data);
    device = e->deviceid, source = e->sourceid, detail = e->detail;
  } else {
    auto* e = static_cast<XIDeviceEvent*>(cookie->data);
    device = e->deviceid, source = e->sourceid, detail = e->detail;
  }
  json_line(std::string("{\"xi2\":\"") + name + "\",\"device\":" + std::to_string(device) +
            ",\"source\":" + std::to_string(source) + ",\"detail\":" + std::to_string(detail) + "}");
}

void command(const std::string& text) {
  if (text == "grab") {
    // Active grabs on the own window show whether another client holds the pointer or keyboard,
    // e.g. AlreadyGrabbed; both are released at once.
    int pointer = XGrabPointer(dpy, own, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    int keyboard = XGrabKeyboard(dpy, own, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XUngrabPointer(dpy, CurrentTime);
    XUngrabKeyboard(dpy, CurrentTime);
    // Makes sure both releases were processed before the result is printed.
    XSync(dpy, False);
    json_line(std::string("{\"grab\":{\"pointer\":\"") + grab_status(pointer) + "\",\"keyboard\":\"" +
              grab_status(keyboard) + "\"}}");
  } else if (text.rfind("owner ", 0) == 0) {
    // "owner CLIPBOARD" gives CLIPBOARD: the six characters of "owner " are skipped.
    std::string selection = text.substr(6);
    // With False the atom is created if it is new, so an unknown name reports a null owner instead
    // of failing.
    Window owner = XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False));
    json_line("{\"owner\":{\"selection\":" + json_string(selection) +
              ",\"window\":" + (owner ? json_hex(owner) : "null") + "}}");
  } else {
    fail("unknown command: " + text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: quorvel_test_desk_witness TITLE");
  dpy = XOpenDisplay(nullptr);
  if (!dpy) fail("cannot open the display");
  // Installed before any grab, so BadAccess is recorded instead of reaching Xlib's default
  // handler.
  XSetErrorHandler(on_error);
  int opcode = 0, event = 0, error = 0;
  // opcode is kept to tell XI2 generic events from other extensions' in the loop.
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) fail("no XInputExtension");
  // Announces 2.2 as the client's version; the server answers with its own, and anything below 2.2
  // ends the program.
  int major = 2, minor = 2;
  if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    fail("XI2 2.2 needed");

  own = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 300, 200, 0, 0, 0xffffff);
  // The title goes into both WM_NAME and _NET_WM_NAME (UTF-8), so the window can be found by
  // either.
  XStoreName(dpy, own, argv[1]);
  XChangeProperty(dpy, own, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(argv[1]),
                  static_cast<int>(std::strlen(argv[1])));
  XSelectInput(dpy, own, ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
  XMapWindow(dpy, own);

  // The XTEST devices are grabbed first, then all devices; each grab prints its own line.
  grab_keys(find_device("Virtual core XTEST keyboard", XISlaveKeyboard), "XTEST keyboard");
  grab_buttons(find_device("Virtual core XTEST pointer", XISlavePointer), "XTEST pointer");
  grab_keys(XIAllDevices, "all devices");
  grab_buttons(XIAllDevices, "all devices");
  core_grabs();
  select_raw();
  // All grabs and selections are processed, and their errors handled, before "ready" tells the
  // test to begin.
  XSync(dpy, False);
  json_line("{\"ready\":true,\"window\":" + json_hex(own) + "}");

  std::string input;
  for (;;) {
    // Xlib may already hold events in its queue that poll on the socket would not report, so the
    // queue is drained before each wait.
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      // XGetEventData fetches the cookie's payload, which must be freed once printed.
      if (e.type == GenericEvent && e.xcookie.extension == opcode && XGetEventData(dpy, &e.xcookie)) {
        report_generic(&e.xcookie);
        XFreeEventData(dpy, &e.xcookie);
      } else if (e.type == ButtonPress || e.type == ButtonRelease) {
        json_line(std::string("{\"core\":\"") + (e.type == ButtonPress ? "ButtonPress" : "ButtonRelease") +
                  "\",\"window\":" + json_hex(e.xbutton.window) + ",\"button\":" + std::to_string(e.xbutton.button) + "}");
      } else if (e.type == KeyPress || e.type == KeyRelease) {
        json_line(std::string("{\"core\":\"") + (e.type == KeyPress ? "KeyPress" : "KeyRelease") +
                  "\",\"window\":" + json_hex(e.xkey.window) + ",\"keycode\":" + std::to_string(e.xkey.keycode) + "}");
      }
    }
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // A failed poll, such as one cut short by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    // POLLHUP is included so a closed stdin leads to a read of zero and a clean exit.
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) return 0;  // the test is gone
      input.append(buf, static_cast<std::size_t>(n));
      // Input may end mid-line: each complete line runs as a command and the rest waits, e.g.
      // "grab\nowner CLI" runs grab and keeps "owner CLI".
      for (std::size_t nl; (nl = input.find('\n')) != std::string::npos; input.erase(0, nl + 1))
        command(input.substr(0, nl));
    }
  }
}
