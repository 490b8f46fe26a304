#include "app/commands/clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#ifndef _WIN32  // the Windows backend is tested in platform_windows_test
#include <xcb/xcb.h>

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

  // A text above a megabyte, which xclip hands over in pieces.
  std::string big;
  for (int i = 0; big.size() < 1200000; ++i) big += "line " + std::to_string(i) + " \u00e9\U0001F600\n";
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
