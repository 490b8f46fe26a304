// A top-level window of a test's own X connection that records the pointer
// and key events reaching it. Its window is made and read through xcb, so it
// can stand for one of the program's own windows (own()): the connection
// through which the program holds input for its windows must own them. An
// Xlib connection beside it is for the test's own questions (the pointer, the
// keyboard, properties). Include after the program's headers: Xlib's macros
// (None, Status, ...) clash with names in them.
#pragma once

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/input_hold_x11.h"

namespace quorvel::test {

struct Seen {
  int type = 0;  // as Xlib names event types
  int x = 0;     // on the root window
  int y = 0;
  unsigned detail = 0;  // button or keycode
};

struct TestWindowOptions {
  bool override_redirect = false;  // a popup: no window manager frames or moves it
};

class TestWindow {
 public:
  TestWindow(const std::string& title, int x, int y, int w, int h, std::uint32_t colour,
             TestWindowOptions options = {}) {
    d_ = XOpenDisplay(nullptr);
    c_ = xcb_connect(nullptr, nullptr);
    if (d_ == nullptr || xcb_connection_has_error(c_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    w_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {colour, options.override_redirect ? 1u : 0u,
                                    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS |
                                        XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w_, root_, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    set_property("_NET_WM_NAME", atom("UTF8_STRING"), 8, title.data(), title.size());
    // Placed where asked, and closed by the window manager with a message.
    std::uint32_t hints[18] = {1 | 2, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                               static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};  // USPosition | USSize
    set_property("WM_NORMAL_HINTS", atom("WM_SIZE_HINTS"), 32, hints, 18);
    const xcb_atom_t protocols[] = {atom("WM_DELETE_WINDOW")};
    set_property("WM_PROTOCOLS", XCB_ATOM_ATOM, 32, protocols, 1);
    map();
  }
  ~TestWindow() {
    if (owned_) platform::set_own_windows_connection(nullptr);
    if (c_ != nullptr) {
      xcb_destroy_window(c_, w_);
      xcb_disconnect(c_);
    }
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool ok() const { return d_ != nullptr && !xcb_connection_has_error(c_); }
  Window id() const { return w_; }
  // The test's own questions go here, not through the window's connection.
  Display* display() const { return d_; }
  xcb_connection_t* connection() const { return c_; }

  // The window stands for one of the program's own: its connection holds input for it.
  void own() {
    platform::set_own_windows_connection(c_);
    owned_ = true;
  }

  void map() {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_map_window(c_, w_);
    xcb_configure_window(c_, w_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    wait_for(XCB_MAP_NOTIFY);
  }
  void unmap() {
    xcb_unmap_window(c_, w_);
    wait_for(XCB_UNMAP_NOTIFY);
  }
  // Asks the window manager to minimise it, as its title bar's button does.
  void minimise() {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = w_;
    m.type = atom("WM_CHANGE_STATE");
    m.data.data32[0] = 3;  // IconicState
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    wait_for(XCB_UNMAP_NOTIFY);
  }
  void move(int x, int y) {
    const std::uint32_t at[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(c_, w_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
    sync();
  }
  void focus() {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, w_, XCB_CURRENT_TIME);
    sync();
  }
  // An active pointer grab of this window's connection, as its open menu holds.
  bool grab_pointer() {
    auto* reply = xcb_grab_pointer_reply(
        c_,
        xcb_grab_pointer(c_, 1, w_, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    const bool grabbed = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return grabbed;
  }

  // Events of the given types (Xlib's numbers; ClientMessage for the window
  // manager's request to close) that arrive within `wait`, in order.
  std::vector<Seen> collect(const std::vector<int>& types, std::chrono::milliseconds wait = std::chrono::milliseconds(200)) {
    std::vector<Seen> out;
    sync();
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (e == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const int type = e->response_type & 0x7F;
      if (std::find(types.begin(), types.end(), type) != types.end()) {
        Seen s{type};
        if (type >= XCB_KEY_PRESS && type <= XCB_MOTION_NOTIFY) {
          // Key, button and motion events share this layout.
          const auto* input = reinterpret_cast<const xcb_key_press_event_t*>(e);
          s = {type, input->root_x, input->root_y, input->detail};
        }
        out.push_back(s);
      }
      std::free(e);
    }
    return out;
  }
  void forget() { collect({}, std::chrono::milliseconds(50)); }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }
  void set_property(const char* name, xcb_atom_t type, std::uint8_t format, const void* data, std::size_t count) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w_, atom(name), type, format, static_cast<std::uint32_t>(count),
                        data);
  }
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  void wait_for(int type) {
    xcb_flush(c_);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c_)) {
      const bool found = (e->response_type & 0x7F) == type && window_of(e) == w_;
      std::free(e);
      if (found) return;
    }
  }
  static xcb_window_t window_of(const xcb_generic_event_t* e) {
    // MapNotify and UnmapNotify name the window second, after the event's window.
    return reinterpret_cast<const xcb_map_notify_event_t*>(e)->window;
  }

  Display* d_ = nullptr;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t w_ = 0;
  bool owned_ = false;
};

}  // namespace quorvel::test
