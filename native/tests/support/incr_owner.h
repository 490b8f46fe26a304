// Another program on the desktop that holds the clipboard and hands its text
// over in pieces (INCR), at a pace the test chooses.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace quorvel::test {

inline xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
  auto reply = xcb_intern_atom_reply(c, cookie, nullptr);
  xcb_atom_t a = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return a;
}

// When the owner sends a piece.
enum class Pace {
  on_take,  // `gap` after the reader took the one before
  twice,    // as on_take, and each piece's news comes twice: the server's, then one the owner sends
  flood,    // one after the other, without waiting for the reader
};

// How an owner hands its text over in pieces: it announces `announced`
// bytes, then sends `pieces` pieces of `piece_bytes` bytes at its pace, and
// an empty piece to end.
struct IncrPlan {
  uint32_t announced;
  int pieces;
  std::size_t piece_bytes;
  std::chrono::milliseconds gap;
  Pace pace = Pace::on_take;

  std::string text() const {
    std::string all;
    for (int i = 0; i < pieces; ++i) all += std::string(piece_bytes, static_cast<char>('a' + i % 26));
    return all;
  }
};

// Takes the clipboard and hands its text over as its plan says, on a
// connection and thread of its own. Like a real owner it goes on with a
// transfer after losing the clipboard, and it takes any removal of the
// requestor's property as the go-ahead for the next piece.
class IncrOwner {
 public:
  explicit IncrOwner(IncrPlan plan) : plan_(plan) {
    c_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    clipboard_ = intern(c_, "CLIPBOARD");
    targets_ = intern(c_, "TARGETS");
    utf8_ = intern(c_, "UTF8_STRING");
    incr_ = intern(c_, "INCR");
    xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // a round trip
    thread_ = std::thread([this] { run(); });
  }
  ~IncrOwner() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  IncrOwner(const IncrOwner&) = delete;
  IncrOwner& operator=(const IncrOwner&) = delete;

  int pieces_sent() const { return sent_; }
  // The requests for the clipboard that reached it.
  int requests() const { return requests_; }
  // Whether it has sent the empty piece that ends the text, within 20 s.
  bool finishes() const {
    for (int i = 0; i < 2000 && !finished_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return finished_;
  }

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    int next = 0;
    bool sending = false;
    // When the next piece goes (max: none is due). Not an optional: GCC 12 at
    // -O3 takes its value for uninitialised.
    Clock::time_point due = Clock::time_point::max();
    const bool flood = plan_.pace == Pace::flood;
    while (!stop_) {
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&p, 1, flood && sending ? 0 : 1);
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        const int type = e->response_type & 0x7F;
        if (type == XCB_SELECTION_REQUEST) {
          ++requests_;
          const auto r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
          xcb_atom_t answered = r.property;
          if (r.target == targets_) {
            const xcb_atom_t list[] = {targets_, utf8_};
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 32, 2, list);
          } else if (r.target == utf8_) {
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c_, r.requestor, XCB_CW_EVENT_MASK, &mask);
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, incr_, 32, 1, &plan_.announced);
            requestor = r.requestor;
            property = r.property;
            next = 0;
            sending = true;
            due = Clock::time_point::max();
          } else {
            answered = XCB_NONE;
          }
          const xcb_selection_notify_event_t n{.response_type = XCB_SELECTION_NOTIFY, .pad0 = 0, .sequence = 0,
                                               .time = r.time, .requestor = r.requestor, .selection = r.selection,
                                               .target = r.target, .property = answered};
          char event[32] = {};
          std::memcpy(event, &n, sizeof n);
          xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, event);
        } else if (type == XCB_PROPERTY_NOTIFY) {
          auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
          if (sending && n->window == requestor && n->atom == property && n->state == XCB_PROPERTY_DELETE &&
              (!flood || next == 0))
            due = Clock::now() + plan_.gap;
        } else if (type == 0) {  // an error: the requestor's window has gone
          sending = false;
        }
        std::free(e);
      }
      if (sending && Clock::now() >= due) {
        if (!flood) due = Clock::time_point::max();
        const bool last = next == plan_.pieces;
        const std::string piece = last ? "" : std::string(plan_.piece_bytes, static_cast<char>('a' + next % 26));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, utf8_, 8,
                            static_cast<uint32_t>(piece.size()), piece.data());
        if (plan_.pace == Pace::twice) {
          const xcb_property_notify_event_t n{.response_type = XCB_PROPERTY_NOTIFY, .pad0 = 0, .sequence = 0,
                                              .window = requestor, .atom = property, .time = XCB_CURRENT_TIME,
                                              .state = XCB_PROPERTY_NEW_VALUE, .pad1 = {}};
          char event[32] = {};
          std::memcpy(event, &n, sizeof n);
          xcb_send_event(c_, 0, requestor, XCB_EVENT_MASK_NO_EVENT, event);
        }
        sending = !last;
        finished_ = last;
        if (!last) sent_ = ++next;
      }
      xcb_flush(c_);
    }
  }

  const IncrPlan plan_;
  xcb_connection_t* c_;
  xcb_window_t window_;
  xcb_atom_t clipboard_, targets_, utf8_, incr_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::atomic<int> requests_{0};
  std::atomic<bool> finished_{false};
};

}  // namespace quorvel::test
