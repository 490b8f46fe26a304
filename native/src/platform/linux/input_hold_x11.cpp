// Input held for one of this program's windows by an active grab of the
// connection that owns the window. While the keyboard or the pointer is
// actively grabbed, no passive grab (a desktop shortcut, a window manager's
// binding) fires and no other client's grab takes the events; with
// owner_events the grabbing client's windows get them as usual. XTest's events
// are processed with its request, so a grab made before and released after
// the injecting connection's XSync covers them.
#include "platform/linux/input_hold_x11.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

#include "platform/linux/input_display_x11.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/platform.h"

namespace quorvel::platform {
namespace {

// One hold at a time: a second grab by the same client only changes the
// first, and the first one's release would end both.
std::mutex g_hold_lock;
xcb_connection_t* g_own = nullptr;  // behind g_hold_lock

const char* holder_text(InputDevice device) {
  return device == InputDevice::keyboard ? "another program holds the keyboard" : "another program holds the pointer";
}

enum class Probe { free, held, not_viewable, gone };

// Whether anybody holds the device, asked by grabbing it for a moment from a
// connection that owns no window (the grab on the window itself makes no
// focus or crossing events where the focus and the pointer already are).
Probe probe(Display* display, Window window, InputDevice device) {
  X11ErrorTrap trap(display);
  const bool keyboard = device == InputDevice::keyboard;
  const int status = keyboard ? XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime)
                              : XGrabPointer(display, window, False, 0, GrabModeAsync, GrabModeAsync, None, None,
                                             CurrentTime);
  if (status == GrabSuccess) {
    if (keyboard) {
      XUngrabKeyboard(display, CurrentTime);
    } else {
      XUngrabPointer(display, CurrentTime);
    }
  }
  // Xlib answers an error with GrabSuccess: the trap tells. It also waits for
  // the release, which must come before the owner's grab.
  if (trap.failed()) return Probe::gone;
  if (status == GrabNotViewable) return Probe::not_viewable;
  return status == GrabSuccess ? Probe::free : Probe::held;
}

// The owner's grab status, or 0xFF when the window is gone.
std::uint8_t grab(xcb_connection_t* c, xcb_window_t window, InputDevice device) {
  xcb_generic_error_t* error = nullptr;
  std::uint8_t status = 0xFF;
  if (device == InputDevice::keyboard) {
    auto* reply = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), &error);
    if (reply != nullptr) status = reply->status;
    std::free(reply);
  } else {
    // What the toolkit asks for when it grabs for a popup: an own grab
    // found in place keeps working after this one changed it.
    constexpr std::uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                   XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                                   XCB_EVENT_MASK_POINTER_MOTION;
    auto* reply = xcb_grab_pointer_reply(c,
                                         xcb_grab_pointer(c, 1, window, mask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                          XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                         &error);
    if (reply != nullptr) status = reply->status;
    std::free(reply);
  }
  if (error != nullptr) status = 0xFF;
  std::free(error);
  return status;
}

void ungrab(xcb_connection_t* c, InputDevice device) {
  if (device == InputDevice::keyboard) {
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  } else {
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  }
  // Released before the next input of anybody's.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

void set_own_windows_connection(xcb_connection_t* connection) {
  std::lock_guard<std::mutex> lock(g_hold_lock);
  g_own = connection;
}

Result<void> hold_input(std::uint64_t window, InputDevice device, const std::function<Result<void>()>& send) {
  std::lock_guard<std::mutex> lock(g_hold_lock);
  if (g_own == nullptr) return err("no connection of this program's windows to hold the input");
  auto opened = thread_injection_display();
  if (!opened) return err(opened.error());
  const auto id = static_cast<xcb_window_t>(window);
  const Probe before = probe(opened.value(), id, device);
  if (before == Probe::gone) return err("the window is gone");
  if (before == Probe::not_viewable) return err("window is not viewable");
  const std::uint8_t status = grab(g_own, id, device);
  if (status == 0xFF) return err("the window is gone");
  if (status == XCB_GRAB_STATUS_NOT_VIEWABLE) return err("window is not viewable");
  if (status != XCB_GRAB_STATUS_SUCCESS) return err(holder_text(device));
  // Held before by our own connection (an open popup of this program): its
  // grab stays when the input is in.
  const bool was_ours = before == Probe::held;
  auto sent = send();
  if (!was_ours) ungrab(g_own, device);
  return sent;
}

}  // namespace quorvel::platform
