#include "app/commands/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <variant>

#ifndef _WIN32  // the Windows backend is tested in platform_windows_test
#include <poll.h>
#include <xcb/xcb.h>

#include <cstring>
#include <optional>

#include "support/xvfb_display.h"
#endif

namespace quorvel::commands {
namespace {

using platform::ClipboardFailure;
using platform::ClipboardRead;

const std::string kNoText =
    "clipboard read failed: The clipboard contents were not available in the requested format or the clipboard is "
    "empty.";
const std::string kOccupied =
    "clipboard read failed: The native clipboard is not accessible due to being held by another party.";

TEST(ClipboardPolicy, RetriesOnlyWhileOccupiedSixTimesFiveMsApart) {
  int calls = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  auto sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
  auto held = retry_while_occupied([&] { return ++calls, ClipboardRead{ClipboardFailure::occupied, {}}; }, sleep);
  EXPECT_EQ(held.failure, ClipboardFailure::occupied);
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(5)));

  calls = 0;
  sleeps.clear();
  auto freed = retry_while_occupied(
      [&]() -> std::optional<ClipboardFailure> {
        return ++calls < 3 ? std::optional(ClipboardFailure::occupied) : std::nullopt;
      },
      sleep);
  EXPECT_EQ(freed, std::nullopt);
  EXPECT_EQ(calls, 3);

  calls = 0;
  auto other = retry_while_occupied([&] { return ++calls, ClipboardRead{ClipboardFailure::no_text, {}}; }, sleep);
  EXPECT_EQ(other.failure, ClipboardFailure::no_text);
  EXPECT_EQ(calls, 1);
}

TEST(ClipboardPolicy, AttemptsThatWaitStopOnceTheirBudgetIsSpent) {
  // Each attempt waits for an owner that never answers; the clock is the test's own.
  for (auto [wait, attempts] : {std::pair{std::chrono::milliseconds(50), 1}, std::pair{std::chrono::milliseconds(10), 3},
                                std::pair{std::chrono::milliseconds(0), 6}}) {
    SCOPED_TRACE(wait.count());
    std::chrono::steady_clock::time_point clock{};
    int calls = 0;
    auto held = retry_while_occupied(
        [&] {
          ++calls;
          clock += wait;
          return ClipboardRead{ClipboardFailure::occupied, {}};
        },
        [&](std::chrono::milliseconds d) { clock += d; }, [&] { return clock; });
    EXPECT_EQ(held.failure, ClipboardFailure::occupied);
    EXPECT_EQ(calls, attempts);
  }
}

TEST(ClipboardPolicy, ReadAnswerEndsAtNulAndNeedsUtf8) {
  EXPECT_EQ(clipboard_read_answer({std::nullopt, std::string("ab\0cd", 5)}).value(), "ab");
  EXPECT_EQ(clipboard_read_answer({std::nullopt, std::string("ok\0\xff", 4)}).value(), "ok");
  EXPECT_EQ(clipboard_read_answer({std::nullopt, "\xff"}).error(),
            "clipboard read failed: The image or the text that was about the be transferred to/from the clipboard "
            "could not be converted to the appropriate format.");
  EXPECT_EQ(clipboard_read_answer({ClipboardFailure::no_text, {}}).error(), kNoText);
  EXPECT_EQ(clipboard_failure_text(ClipboardFailure::not_placed),
            "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard");
}

#ifndef _WIN32
// Each process gets an X server of its own, so the user's clipboard is never
// touched; xclip is the independent program on the other side.
class ClipboardOnDisplay : public test::OnPrivateDisplay {
 protected:
  static std::string xclip_out() {
    auto r = platform::run_and_capture("xclip", {"-selection", "clipboard", "-o"});
    EXPECT_TRUE(r && r->exit_code == 0);
    return r ? r->out : "";
  }
  // xclip stays behind as the owner until another program takes over.
  static void xclip_in(const std::string& bytes, const char* target = "UTF8_STRING") {
    std::string cmd = std::string("xclip -selection clipboard -t ") + target + " -i";
    const xcb_window_t before = owner();
    FILE* p = ::popen(cmd.c_str(), "w");
    ASSERT_NE(p, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), p);
    ASSERT_EQ(::pclose(p), 0);
    wait_for_owner_other_than(before);
  }
  static xcb_window_t owner() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
    auto reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    xcb_window_t w = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    std::free(atom);
    xcb_disconnect(c);
    return w;
  }
  static void wait_for_owner_other_than(xcb_window_t old) {
    for (int i = 0; i < 200 && (owner() == old || owner() == XCB_NONE); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A text above a megabyte, which xclip hands over in pieces.
  static std::string big_text() {
    std::string big;
    for (int i = 0; big.size() < 1200000; ++i) big += "line " + std::to_string(i) + " \u00e9\U0001F600\n";
    return big;
  }
};

xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
  auto reply = xcb_intern_atom_reply(c, cookie, nullptr);
  xcb_atom_t a = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return a;
}


// A program that takes the clipboard and then never answers.
class SilentOwner {
 public:
  SilentOwner() {
    c_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    auto atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 9, "CLIPBOARD"), nullptr);
    xcb_set_selection_owner(c_, w, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // a round trip
  }
  ~SilentOwner() { xcb_disconnect(c_); }  // the selection goes back to nobody

  // The requests for the clipboard that reached it since the last call.
  int requests() {
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    int n = 0;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      n += (e->response_type & 0x7F) == XCB_SELECTION_REQUEST;
      std::free(e);
    }
    return n;
  }

 private:
  xcb_connection_t* c_;
};

// How an owner hands its text over in pieces (INCR): it announces
// `announced` bytes, then sends `pieces` pieces of `piece_bytes` bytes, each
// `gap` after the reader took the one before, and an empty piece to end.
struct IncrPlan {
  uint32_t announced;
  int pieces;
  std::size_t piece_bytes;
  std::chrono::milliseconds gap;

  std::string text() const {
    std::string all;
    for (int i = 0; i < pieces; ++i) all += std::string(piece_bytes, static_cast<char>('a' + i % 26));
    return all;
  }
};

// A program that takes the clipboard and hands its text over in pieces as
// its plan says, on a connection and thread of its own. Like a real owner it
// goes on with a transfer after losing the clipboard, and it takes any
// removal of the requestor's property as the go-ahead for the next piece.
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

  int pieces_sent() const { return sent_; }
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
    while (!stop_) {
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&p, 1, 1);
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        const int type = e->response_type & 0x7F;
        if (type == XCB_SELECTION_REQUEST) {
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
          if (sending && n->window == requestor && n->atom == property && n->state == XCB_PROPERTY_DELETE)
            due = Clock::now() + plan_.gap;
        } else if (type == 0) {  // an error: the requestor's window has gone
          sending = false;
        }
        std::free(e);
      }
      if (sending && Clock::now() >= due) {
        due = Clock::time_point::max();
        const bool last = next == plan_.pieces;
        const std::string piece = last ? "" : std::string(plan_.piece_bytes, static_cast<char>('a' + next % 26));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, utf8_, 8,
                            static_cast<uint32_t>(piece.size()), piece.data());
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
  std::atomic<bool> finished_{false};
};

TEST_F(ClipboardOnDisplay, TextSetByTheCommandIsReadByAnotherProgram) {
  const std::string texts[] = {"plain", "h\u00e9llo w\u00f6rld \U0001D11E\U0001F600", std::string("ab\0cd", 5), ""};
  for (const auto& text : texts) {
    auto r = set_clipboard_text(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r.value().is_null());
    EXPECT_EQ(xclip_out(), text);  // all of it, NUL included
  }
  // Read back through the command: the text ends at a NUL.
  ASSERT_TRUE(set_clipboard_text(std::string("ab\0cd", 5)));
  EXPECT_EQ(get_clipboard_text().value(), "ab");
  ASSERT_TRUE(set_clipboard_text(""));
  EXPECT_EQ(get_clipboard_text().value(), "");
}

TEST_F(ClipboardOnDisplay, TextPlacedByAnotherProgramIsRead) {
  ASSERT_TRUE(set_clipboard_text("ours"));
  xclip_in("theirs \U0001D11E\U0001F600 caf\u00e9");
  EXPECT_EQ(get_clipboard_text().value(), "theirs \U0001D11E\U0001F600 caf\u00e9");

  const std::string big = big_text();
  xclip_in(big);
  EXPECT_EQ(get_clipboard_text().value(), big);

  // Setting again takes the clipboard back from xclip.
  ASSERT_TRUE(set_clipboard_text(big + "!"));
  EXPECT_EQ(xclip_out(), big + "!");
}

TEST_F(ClipboardOnDisplay, NoTextOnTheClipboard) {
  { SilentOwner gone; }  // leaves the clipboard without an owner
  auto nobody = get_clipboard_text();
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), kNoText);

  xclip_in("\x89PNG\r\n\x1a\n", "image/png");
  auto image = get_clipboard_text();
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), kNoText);

  xclip_in("\xff\xfe bad");
  auto bad = get_clipboard_text();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "clipboard read failed: The image or the text that was about the be transferred to/from the clipboard "
            "could not be converted to the appropriate format.");
}

TEST_F(ClipboardOnDisplay, OwnerThatNeverAnswersIsReportedAsOccupied) {
  SilentOwner silent;
  auto r = get_clipboard_text();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kOccupied);
  // One request, waited for once: not six in a row, each waited for in turn.
  EXPECT_EQ(silent.requests(), 1);
  // Writing takes the clipboard over; the silent owner is not asked.
  ASSERT_TRUE(set_clipboard_text("taken"));
  EXPECT_EQ(xclip_out(), "taken");
  EXPECT_EQ(get_clipboard_text().value(), "taken");
}

TEST_F(ClipboardOnDisplay, TextInPiecesIsBoundInTimeAndSize) {
  using std::chrono::milliseconds;
  constexpr uint32_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    IncrPlan plan;
    std::variant<std::string, const std::string*> answer;  // the whole text, or an error
    // Read without the command's deadline, so that only the size limit can
    // end it however slowly a busy machine moves 16 MiB.
    bool unhurried = false;
  } cases[] = {
      {"quick pieces", {4096, 4, 64 << 10, milliseconds(0)}, IncrPlan{4096, 4, 64 << 10, {}}.text()},
      {"slow pieces", {10 << 10, 10, 1 << 10, milliseconds(400)}, &kOccupied},
      {"endless pieces", {16, 1000, 16, milliseconds(1)}, &kOccupied},
      {"announced too large", {24 * kMiB, 24, kMiB, milliseconds(0)}, &kNoText},
      {"grown too large", {kMiB, 24, kMiB, milliseconds(0)}, &kNoText, true},
  };
  const std::string big = big_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IncrOwner owner(c.plan);
    const auto start = std::chrono::steady_clock::now();
    auto r = c.unhurried ? clipboard_read_answer(platform::clipboard_read_text_once(
                               {start + std::chrono::minutes(1), CLIPBOARD_READ_LIMIT}))
                         : get_clipboard_text();
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string got = r ? r.value().get<std::string>() : r.error();
    if (auto* text = std::get_if<std::string>(&c.answer)) {
      EXPECT_TRUE(r && got == *text) << got.substr(0, 80);
    } else {
      const std::string* error = std::get<const std::string*>(c.answer);
      EXPECT_EQ(r ? "a text of " + std::to_string(got.size()) + " bytes" : got, *error);
      EXPECT_LT(owner.pieces_sent(), c.plan.pieces);
    }
    // Far below what the slow owners would take (4 s and more): the read has a deadline.
    if (!c.unhurried) {
      EXPECT_LT(took, milliseconds(1500));
    }

    // The next read, while the owner of the given-up transfer still sends
    // pieces when it sees its property go, gets another program's text whole.
    xclip_in(big);
    auto next = get_clipboard_text();
    EXPECT_TRUE(next && next.value() == big) << (next ? next.value().dump() : next.error()).substr(0, 80);
    // The given-up transfer still ends as the owner expects: left waiting for
    // its next piece to be taken, an owner answers nobody else.
    EXPECT_TRUE(owner.finishes());
  }
}

TEST_F(ClipboardOnDisplay, OwnerOfATextTooLargeToReadStillServesIt) {
  // xclip hands this over in pieces. It answers nobody else while a transfer
  // waits for its next piece to be taken, and ends on the error if the
  // requestor's window vanishes halfway.
  const std::string huge(24 << 20, 'q');
  xclip_in(huge);
  EXPECT_FALSE(get_clipboard_text());
  std::optional<platform::ProcessOutput> out;
  for (int i = 0; i < 4 && !(out && out->exit_code == 0); ++i)
    out = platform::run_and_capture("timeout", {"5", "xclip", "-selection", "clipboard", "-o"});
  ASSERT_TRUE(out && out->exit_code == 0);
  EXPECT_TRUE(out->out == huge) << out->out.size() << " bytes";
}

TEST_F(ClipboardOnDisplay, TextTooLargeToHandOverLeavesTheClipboardAlone) {
  xclip_in("theirs");
  const std::string huge(20 << 20, 'x');
  auto r = set_clipboard_text(huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "clipboard write failed: " + clipboard_failure_text(ClipboardFailure::not_placed));
  EXPECT_EQ(xclip_out(), "theirs");
}

#endif  // _WIN32

}  // namespace
}  // namespace quorvel::commands
