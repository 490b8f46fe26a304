// The desktop clipboard (the CLIPBOARD selection) over private X connections,
// independent of the toolkit. Reading asks the selection owner for UTF-8 text;
// writing makes a small thread of ours the owner, which answers other programs
// until one of them takes the selection over. xcb is used rather than Xlib so
// that X errors (a requestor window that has gone) never end the process.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/detached_thread.h"
#include "common/utf8.h"
#include "platform/platform.h"

namespace quorvel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using EventPtr = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

// How long the owner gets to answer all requests of one read (its list of
// targets and the text): long enough for a busy one, and waited for once.
// Pieces of a large text then come until the read's own deadline.
constexpr auto kAnswerWait = std::chrono::milliseconds(100);
// How long a write waits for the owner thread to take the selection.
constexpr auto kOwnWait = std::chrono::seconds(2);

int event_type(const xcb_generic_event_t* e) { return e->response_type & 0x7F; }

// One private connection with an unmapped window of its own and the atoms.
class XLink {
 public:
  bool open() {
    int screen_number = 0;
    conn_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(conn_)) return false;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return false;
    window_ = xcb_generate_id(conn_);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, it.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual, XCB_CW_EVENT_MASK, &mask);
    clipboard = atom("CLIPBOARD");
    utf8_string = atom("UTF8_STRING");
    incr = atom("INCR");
    targets = atom("TARGETS");
    timestamp = atom("TIMESTAMP");
    text = atom("TEXT");
    text_plain_utf8 = atom("text/plain;charset=utf-8");
    transfer = atom("QUORVEL_CLIPBOARD");
    return clipboard != XCB_NONE && transfer != XCB_NONE && !xcb_connection_has_error(conn_);
  }
  ~XLink() {
    if (conn_) xcb_disconnect(conn_);
  }

  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t window() const { return window_; }

  // The next event that `match` accepts, within `wait`; other events are kept
  // for `next_event` in the order they came.
  EventPtr wait_for(const std::function<bool(const xcb_generic_event_t*)>& match, Clock::duration wait) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (match(it->get())) {
        EventPtr e = std::move(*it);
        kept_.erase(it);
        return e;
      }
    }
    const auto deadline = Clock::now() + wait;
    for (;;) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_)) {
        EventPtr e(raw, &std::free);
        if (match(e.get())) return e;
        kept_.push_back(std::move(e));
      }
      if (xcb_connection_has_error(conn_)) return EventPtr(nullptr, &std::free);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return EventPtr(nullptr, &std::free);
      pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left) + 1);
    }
  }

  // A kept event, or one already read from the server; null when none waits.
  EventPtr next_event() {
    if (!kept_.empty()) {
      EventPtr e = std::move(kept_.front());
      kept_.pop_front();
      return e;
    }
    return EventPtr(xcb_poll_for_event(conn_), &std::free);
  }

  // The window holding the CLIPBOARD selection now, or none.
  xcb_window_t clipboard_owner() {
    auto cookie = xcb_get_selection_owner(conn_, clipboard);
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(conn_, cookie, nullptr);
    xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    return owner;
  }

  void drop_kept(int type) {
    std::erase_if(kept_, [type](const EventPtr& e) { return event_type(e.get()) == type; });
  }

  xcb_atom_t clipboard = XCB_NONE, utf8_string = XCB_NONE, incr = XCB_NONE, targets = XCB_NONE,
             timestamp = XCB_NONE, text = XCB_NONE, text_plain_utf8 = XCB_NONE, transfer = XCB_NONE;

 private:
  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookie, nullptr);
    if (!reply) return XCB_NONE;
    xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
  std::deque<EventPtr> kept_;
};

// --- reading ----------------------------------------------------------------

struct Property {
  xcb_atom_t type = XCB_NONE;
  uint8_t format = 0;
  std::string bytes;
};

enum class Reply { data, refused, silent, too_large };

// Reads and deletes a property of our window, in pieces if it is large; one
// holding more than `room` bytes is left unread.
Reply take_property(XLink& link, xcb_atom_t name, std::size_t room, Property& prop) {
  prop = {};
  constexpr uint32_t kPieceLongs = 1 << 20;
  for (uint32_t offset = 0;;) {
    auto cookie = xcb_get_property(link.conn(), 0, link.window(), name, XCB_GET_PROPERTY_TYPE_ANY, offset, kPieceLongs);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(link.conn(), cookie, nullptr);
    if (!reply) return Reply::refused;
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
    if (offset == 0 && length + reply->bytes_after > room) {
      std::free(reply);
      return Reply::too_large;
    }
    prop.type = reply->type;
    prop.format = reply->format;
    prop.bytes.append(static_cast<const char*>(xcb_get_property_value(reply)), length);
    bool more = reply->bytes_after > 0 && length > 0;
    std::free(reply);
    if (!more) break;
    offset += static_cast<uint32_t>(length) / 4;
  }
  // A property that is not there is left alone: the owner may be writing the
  // next piece into it right now.
  if (prop.type == XCB_NONE) return Reply::data;
  xcb_delete_property(link.conn(), link.window(), name);
  xcb_flush(link.conn());
  return Reply::data;
}

bool is_new_value(const XLink& link, const xcb_generic_event_t* e) {
  if (event_type(e) != XCB_PROPERTY_NOTIFY) return false;
  auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
  return p->window == link.window() && p->atom == link.transfer && p->state == XCB_PROPERTY_NEW_VALUE;
}

// An owner sending a large text in pieces (INCR): each new value of the
// property is one piece, an empty one ends it. All of them come by `deadline`
// and add up to at most `max_bytes`. The clock is read before each piece: a
// quick owner's next piece is often there already, and taking it needs no wait
// that would end at the deadline.
Reply take_pieces(XLink& link, Property& out, Clock::time_point deadline, std::size_t max_bytes) {
  out.bytes.clear();
  for (;;) {
    if (Clock::now() >= deadline) return Reply::silent;
    if (!link.wait_for([&](const xcb_generic_event_t* e) { return is_new_value(link, e); }, deadline - Clock::now()))
      return Reply::silent;
    Property piece;
    const Reply got = take_property(link, link.transfer, max_bytes - out.bytes.size(), piece);
    if (got != Reply::data) return got;
    // Late news of a value already taken: the property is gone, which is not
    // the empty piece that ends the text.
    if (piece.type == XCB_NONE) continue;
    if (piece.bytes.empty()) return Reply::data;
    out.type = piece.type;
    out.format = piece.format;
    out.bytes += piece.bytes;
  }
}

// The size an owner announces for a text it sends in pieces (a lower bound).
std::size_t announced_size(const Property& incr) {
  uint32_t size = 0;
  if (incr.format == 32 && incr.bytes.size() >= sizeof size) std::memcpy(&size, incr.bytes.data(), sizeof size);
  return size;
}

// One read: the requests to the owner share its deadlines and its limit.
struct ReadLimits {
  Clock::time_point answer_by;  // for the owner's first answer to each request
  Clock::time_point deadline;   // for everything, pieces included
  std::size_t max_bytes;
};

// Asks the owner for the selection as `target`.
Reply request(XLink& link, xcb_atom_t target, Property& out, const ReadLimits& limits) {
  link.drop_kept(XCB_SELECTION_NOTIFY);
  link.drop_kept(XCB_PROPERTY_NOTIFY);
  xcb_delete_property(link.conn(), link.window(), link.transfer);
  xcb_convert_selection(link.conn(), link.window(), link.clipboard, target, link.transfer, XCB_CURRENT_TIME);
  xcb_flush(link.conn());
  auto answer = link.wait_for(
      [&](const xcb_generic_event_t* e) {
        if (event_type(e) != XCB_SELECTION_NOTIFY) return false;
        auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
        return n->requestor == link.window() && n->selection == link.clipboard && n->target == target;
      },
      limits.answer_by - Clock::now());
  if (!answer) return Reply::silent;
  if (reinterpret_cast<const xcb_selection_notify_event_t*>(answer.get())->property == XCB_NONE)
    return Reply::refused;
  Property prop;
  const Reply got = take_property(link, link.transfer, limits.max_bytes, prop);
  if (got != Reply::data) return got;
  if (prop.type == XCB_NONE) return Reply::refused;
  if (prop.type == link.incr) {
    if (announced_size(prop) > limits.max_bytes) return Reply::too_large;
    link.drop_kept(XCB_PROPERTY_NOTIFY);  // the news of the INCR property itself
    return take_pieces(link, out, limits.deadline, limits.max_bytes);
  }
  out = std::move(prop);
  return Reply::data;
}

// The text targets worth asking for, best first: those the owner lists, or
// both when it does not answer for its list.
std::vector<xcb_atom_t> text_targets(const XLink& link, Reply listed, const Property& list) {
  std::vector<xcb_atom_t> wanted = {link.utf8_string, XCB_ATOM_STRING};
  if (listed != Reply::data || list.format != 32) return wanted;
  std::vector<xcb_atom_t> offered(list.bytes.size() / 4);
  std::memcpy(offered.data(), list.bytes.data(), offered.size() * 4);
  std::erase_if(wanted, [&](xcb_atom_t t) { return std::find(offered.begin(), offered.end(), t) == offered.end(); });
  return wanted;
}

struct ReadOutcome {
  ClipboardRead read;
  // The read left a request or transfer unfinished: the owner may still
  // write to our window.
  bool given_up = false;
};

bool ends_read(Reply r) { return r == Reply::silent || r == Reply::too_large; }
ReadOutcome give_up(Reply r) {
  return {{r == Reply::silent ? ClipboardFailure::occupied : ClipboardFailure::no_text, {}}, true};
}

ReadOutcome read_text(XLink& link, const ClipboardReadBounds& bounds) {
  const ReadLimits limits{std::min(Clock::now() + kAnswerWait, bounds.deadline), bounds.deadline, bounds.max_bytes};
  Property prop;
  const Reply listed = request(link, link.targets, prop, limits);
  if (ends_read(listed)) return give_up(listed);
  for (xcb_atom_t target : text_targets(link, listed, prop)) {
    const Reply got = request(link, target, prop, limits);
    if (ends_read(got)) return give_up(got);
    if (got == Reply::refused) continue;
    if (prop.format != 8) return {{ClipboardFailure::no_text, {}}};
    std::string text = target == XCB_ATOM_STRING ? latin1_to_utf8(prop.bytes) : std::move(prop.bytes);
    if (text.size() > bounds.max_bytes) return {{ClipboardFailure::no_text, {}}};
    return {{std::nullopt, std::move(text)}};
  }
  return {{ClipboardFailure::no_text, {}}};
}

// Connections whose read was given up. Their owner may still answer, or be
// halfway through a text in pieces and waiting for us to take the next; one
// that is left waiting stops answering anyone, and one whose requestor window
// vanishes may die of the error. A thread of their own takes each piece and
// drops it, and closes a connection (and its window) once its owner has been
// quiet for a while, at the latest after kDrainMost, and the oldest when more
// than kDrainLinks wait.
class Drain {
 public:
  void add(std::unique_ptr<XLink> link) {
    // The piece that was refused for its size is still there.
    xcb_delete_property(link->conn(), link->window(), link->transfer);
    xcb_flush(link->conn());
    std::lock_guard<std::mutex> g(mutex_);
    incoming_.push_back(std::move(link));
    arrived_.notify_one();
    if (started_) return;
    // Without a thread the connection closes at once; the next one tries again.
    if (start_detached_thread([this] { run(); })) {
      started_ = true;
    } else {
      incoming_.pop_back();
    }
  }

 private:
  static constexpr auto kDrainQuiet = std::chrono::seconds(2);
  static constexpr auto kDrainMost = std::chrono::seconds(30);
  static constexpr std::size_t kDrainLinks = 4;

  struct Draining {
    std::unique_ptr<XLink> link;
    Clock::time_point last, until;
  };

  void run() {
    std::vector<Draining> links;
    for (;;) {
      {
        std::unique_lock<std::mutex> g(mutex_);
        arrived_.wait(g, [&] { return !links.empty() || !incoming_.empty(); });
        for (auto& l : incoming_) links.push_back({std::move(l), Clock::now(), Clock::now() + kDrainMost});
        incoming_.clear();
      }
      std::vector<pollfd> fds;
      for (auto& d : links) fds.push_back({xcb_get_file_descriptor(d.link->conn()), POLLIN, 0});
      ::poll(fds.data(), fds.size(), 50);
      const auto now = Clock::now();
      for (auto& d : links) {
        XLink& link = *d.link;
        while (EventPtr e = link.next_event()) {
          if (!is_new_value(link, e.get())) continue;
          xcb_delete_property(link.conn(), link.window(), link.transfer);
          d.last = now;
        }
        xcb_flush(link.conn());
      }
      std::erase_if(links, [&](const Draining& d) {
        return xcb_connection_has_error(d.link->conn()) || now - d.last >= kDrainQuiet || now >= d.until;
      });
      // An owner that keeps reads busy for good does not get a connection each.
      while (links.size() > kDrainLinks) links.erase(links.begin());
    }
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::unique_ptr<XLink>> incoming_;
  bool started_ = false;
};

struct Reader {
  std::mutex mutex;
  std::unique_ptr<XLink> link;
  Drain drain;
};

// --- owning -----------------------------------------------------------------

class Owner {
 public:
  // Opens the connection and starts the thread; false when there is no
  // display or no thread.
  bool start() {
    if (!link_.open() || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    return start_detached_thread([this] { run(); }).ok();
  }
  ~Owner() {
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  // False once the connection has broken and the thread has ended.
  bool alive() const { return alive_; }

  bool own(std::string text) {
    std::unique_lock<std::mutex> g(mutex_);
    pending_ = std::move(text);
    const uint64_t id = ++asked_;
    char byte = 1;
    if (::write(wake_[1], &byte, 1) != 1) return false;
    if (!done_.wait_for(g, kOwnWait, [&] { return answered_ >= id; })) return false;
    return owned_ok_;
  }

 private:
  void run() {
    for (;;) {
      pollfd p[2] = {{xcb_get_file_descriptor(link_.conn()), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      ::poll(p, 2, -1);
      if (xcb_connection_has_error(link_.conn())) {
        alive_ = false;
        fail_all();
        return;
      }
      char sink[64];
      while (::read(wake_[0], sink, sizeof sink) > 0) {
      }
      take_pending();
      while (EventPtr e = link_.next_event()) handle(e.get());
    }
  }

  void fail_all() {
    std::lock_guard<std::mutex> g(mutex_);
    owned_ok_ = false;
    answered_ = asked_;
    done_.notify_all();
  }

  void take_pending() {
    std::optional<std::string> text;
    uint64_t id = 0;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (!pending_) return;
      text = std::exchange(pending_, std::nullopt);
      id = asked_;
    }
    bool ok = acquire(std::move(*text));
    std::lock_guard<std::mutex> g(mutex_);
    owned_ok_ = ok;
    answered_ = id;
    done_.notify_all();
  }

  // The largest text one property can carry; larger ones would need the
  // piecewise protocol, which this owner does not speak.
  std::size_t largest_text() const {
    return static_cast<std::size_t>(xcb_get_maximum_request_length(link_.conn())) * 4 - 64;
  }

  // Takes the selection with a real server time, as other clients compare it.
  // A text too large to hand over leaves the clipboard to its owner.
  bool acquire(std::string text) {
    if (text.size() > largest_text()) return false;
    xcb_change_property(link_.conn(), XCB_PROP_MODE_APPEND, link_.window(), link_.timestamp, XCB_ATOM_INTEGER, 32, 0,
                        nullptr);
    xcb_flush(link_.conn());
    auto notify = link_.wait_for(
        [&](const xcb_generic_event_t* e) {
          return event_type(e) == XCB_PROPERTY_NOTIFY &&
                 reinterpret_cast<const xcb_property_notify_event_t*>(e)->atom == link_.timestamp;
        },
        kOwnWait);
    if (!notify) return false;
    const xcb_timestamp_t time = reinterpret_cast<const xcb_property_notify_event_t*>(notify.get())->time;
    xcb_set_selection_owner(link_.conn(), link_.window(), link_.clipboard, time);
    bool ours = own_selection();
    if (ours) {
      text_ = std::move(text);
      owned_at_ = time;
    }
    return ours;
  }

  bool own_selection() { return link_.clipboard_owner() == link_.window(); }

  void handle(const xcb_generic_event_t* e) {
    if (event_type(e) == XCB_SELECTION_CLEAR) {
      // A clear may be older than our latest taking of the selection: only
      // drop the text when someone else really holds it now.
      auto* c = reinterpret_cast<const xcb_selection_clear_event_t*>(e);
      if (c->selection == link_.clipboard && !own_selection()) text_.reset();
    } else if (event_type(e) == XCB_SELECTION_REQUEST) {
      answer(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
    }
  }

  void answer(const xcb_selection_request_event_t& req) {
    // Obsolete clients name no property; the target's name serves then.
    xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
    bool given = false;
    if (text_ && req.selection == link_.clipboard) given = give(req, property);
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = req.time;
    notify.requestor = req.requestor;
    notify.selection = req.selection;
    notify.target = req.target;
    notify.property = given ? property : XCB_NONE;
    char event[32] = {};  // the protocol's event size
    std::memcpy(event, &notify, sizeof notify);
    xcb_send_event(link_.conn(), 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, event);
    xcb_flush(link_.conn());
  }

  bool give(const xcb_selection_request_event_t& req, xcb_atom_t property) {
    auto* c = link_.conn();
    if (req.target == link_.targets) {
      const xcb_atom_t list[] = {link_.targets, link_.timestamp, link_.utf8_string, link_.text, link_.text_plain_utf8};
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<uint32_t>(std::size(list)), list);
      return true;
    }
    if (req.target == link_.timestamp) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_INTEGER, 32, 1, &owned_at_);
      return true;
    }
    if (req.target == link_.utf8_string || req.target == link_.text || req.target == link_.text_plain_utf8) {
      // One property carries it (acquire took no larger text).
      xcb_atom_t type = req.target == link_.text_plain_utf8 ? link_.text_plain_utf8 : link_.utf8_string;
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, type, 8,
                          static_cast<uint32_t>(text_->size()), text_->data());
      return true;
    }
    return false;
  }

  XLink link_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> alive_{true};
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<std::string> pending_;
  uint64_t asked_ = 0, answered_ = 0;
  bool owned_ok_ = false;
  // Touched by the owner thread only.
  std::optional<std::string> text_;
  xcb_timestamp_t owned_at_ = 0;
};

}  // namespace

ClipboardRead clipboard_read_text_once(const ClipboardReadBounds& bounds) {
  static auto* reader = new Reader();  // lives for the process
  std::lock_guard<std::mutex> g(reader->mutex);
  if (!reader->link || xcb_connection_has_error(reader->link->conn())) {
    auto link = std::make_unique<XLink>();
    if (!link->open()) return {ClipboardFailure::no_text, {}};
    reader->link = std::move(link);
  }
  XLink& link = *reader->link;
  if (link.clipboard_owner() == XCB_NONE) return {ClipboardFailure::no_text, {}};
  ReadOutcome outcome = read_text(link, bounds);
  // A read given up leaves its connection and window to the drain: the
  // owner's late answers and pieces go there instead of into the next read.
  if (outcome.given_up) reader->drain.add(std::move(reader->link));
  return std::move(outcome.read);
}

std::optional<ClipboardFailure> clipboard_write_text_once(std::string_view text) {
  static std::mutex mutex;
  // Lives for the process once started; one whose connection broke is left
  // behind (its thread has ended) and a new one takes over.
  static Owner* owner = nullptr;
  std::lock_guard<std::mutex> g(mutex);
  if (!owner || !owner->alive()) {
    auto fresh = std::make_unique<Owner>();
    if (!fresh->start()) return ClipboardFailure::not_placed;
    owner = fresh.release();
  }
  if (!owner->own(std::string(text))) return ClipboardFailure::not_placed;
  return std::nullopt;
}

}  // namespace quorvel::platform
