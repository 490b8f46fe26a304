#include "app/commands/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#ifndef _WIN32  // the Windows backend is tested in platform_windows_test
#include <poll.h>
#include <xcb/xcb.h>

#include <cstring>
#include <optional>

#include "support/incr_owner.h"
#include "support/out_of_threads.h"
#include "support/xvfb_display.h"
#endif

namespace quorvel::commands {
namespace {

using platform::ClipboardFailure;
using platform::ClipboardRead;
#ifndef _WIN32
using test::IncrOwner;
using test::IncrPlan;
using test::Pace;
#endif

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
      // The second news of a piece finds it taken: that is not the end.
      {"pieces announced twice", {4096, 4, 64 << 10, milliseconds(0), Pace::twice},
       IncrPlan{4096, 4, 64 << 10, {}}.text()},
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
      EXPECT_TRUE(r && got == *text) << got.size() << " bytes: " << got.substr(0, 80);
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
    // pieces when it sees its property go, gets another program's text whole
    // (unhurried: on a busy machine xclip's pieces of it outlast 500 ms).
    xclip_in(big);
    auto next = clipboard_read_answer(platform::clipboard_read_text_once(
        {std::chrono::steady_clock::now() + std::chrono::minutes(1), CLIPBOARD_READ_LIMIT}));
    EXPECT_TRUE(next && next.value() == big) << (next ? next.value().dump() : next.error()).substr(0, 80);
    // The given-up transfer still ends as the owner expects: left waiting for
    // its next piece to be taken, an owner answers nobody else.
    EXPECT_TRUE(owner.finishes());
  }
}

TEST_F(ClipboardOnDisplay, PiecesThatComeFasterThanTheyAreTakenStillEndAtTheDeadline) {
  // News of the next piece always waits already, so the read never waits for
  // one. Without its deadline it would go on until 16 MiB: 65,536 pieces.
  IncrOwner flood({4096, std::numeric_limits<int>::max(), 256, std::chrono::milliseconds(0), Pace::flood});
  const auto start = std::chrono::steady_clock::now();
  auto r = get_clipboard_text();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r ? "a text of " + std::to_string(r.value().get<std::string>().size()) + " bytes" : r.error(), kOccupied);
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_GT(flood.pieces_sent(), 1);
}

// The answers of the commands that answer later, in the order they came.
class Answers {
 public:
  ClipboardAnswer note(std::string who) {
    return [this, who](Result<Json> r) {
      std::lock_guard<std::mutex> g(mutex_);
      got_.push_back(who + ": " + (r ? r.value().dump() : r.error()));
      cv_.notify_all();
    };
  }
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock<std::mutex> g(mutex_);
    cv_.wait_for(g, std::chrono::seconds(20), [&] { return got_.size() >= n; });
    return got_;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> g(mutex_);
    return got_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> got_;
};

TEST_F(ClipboardOnDisplay, ReadsAndWritesTakeTurnsAndReadsThatWaitShareOne) {
  // Each read of this owner waits its whole deadline for pieces.
  IncrOwner slow({10 << 10, 10, 1 << 10, std::chrono::milliseconds(400)});
  Answers answers;
  get_clipboard_text(answers.note("first read"));
  // The caller is not held while the read waits.
  EXPECT_EQ(answers.count(), 0u);
  for (int i = 0; i < 500 && slow.requests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(slow.requests(), 0) << "the first read never began";
  get_clipboard_text(answers.note("second read"));
  get_clipboard_text(answers.note("third read"));
  set_clipboard_text("ours", answers.note("write"));
  get_clipboard_text(answers.note("read after the write"));
  EXPECT_EQ(answers.wait_for(5), (std::vector<std::string>{"first read: " + kOccupied, "second read: " + kOccupied,
                                                            "third read: " + kOccupied, "write: null",
                                                            "read after the write: \"ours\""}));
  // The two reads asked while the first one ran were one read: two asked
  // the owner, each for its list of types and for the text.
  EXPECT_EQ(slow.requests(), 4);
}

TEST_F(ClipboardOnDisplay, ThreadsThatCannotBeMadeAnswerAnErrorAndLeaveNothingHalfStarted) {
  // Each step that makes a thread is the first of its kind in this process
  // (each case runs in a process of its own).
  const std::string no_thread = test::RunningOutOfThreads::no_thread();
  // Without a thread a step closes its connection; once the last client has
  // gone the X server resets and drops the next one that connects.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> keeps_the_server(xcb_connect(nullptr, nullptr),
                                                                                &xcb_disconnect);
  {
    test::RunningOutOfThreads none(0);
    auto read = get_clipboard_text();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "clipboard read failed: could not start the clipboard thread: " + no_thread);
    auto write = set_clipboard_text("lost");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "clipboard write failed: could not start the clipboard thread: " + no_thread);
    EXPECT_EQ(none.threads_asked(), 2);
  }
  const auto half_a_second = [] {
    return platform::ClipboardReadBounds{std::chrono::steady_clock::now() + std::chrono::milliseconds(500), CLIPBOARD_READ_LIMIT};
  };
  const IncrPlan slow_plan{10 << 10, 10, 1 << 10, std::chrono::milliseconds(300)};
  {
    // The owner of the text we place.
    test::RunningOutOfThreads none(0);
    EXPECT_EQ(platform::clipboard_write_text_once("lost"), ClipboardFailure::not_placed);
    EXPECT_EQ(none.threads_asked(), 1);
  }
  {
    // The drain of a read given up.
    IncrOwner slow(slow_plan);
    test::RunningOutOfThreads none(0);
    EXPECT_EQ(platform::clipboard_read_text_once(half_a_second()).failure, ClipboardFailure::occupied);
    EXPECT_EQ(none.threads_asked(), 1);
  }
  // With threads again each starts: the given-up transfer is drained to its end.
  IncrOwner slow(slow_plan);
  EXPECT_EQ(platform::clipboard_read_text_once(half_a_second()).failure, ClipboardFailure::occupied);
  EXPECT_TRUE(slow.finishes());
  ASSERT_TRUE(set_clipboard_text("placed"));
  EXPECT_EQ(xclip_out(), "placed");
  EXPECT_EQ(get_clipboard_text().value(), "placed");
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
