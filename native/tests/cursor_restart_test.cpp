// gtest comes before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
#ifndef _WIN32  // the Windows backend is tested in platform_windows_test
// clang-format off
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
// clang-format on
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/commands/cursor.h"
#include "app/commands/restart.h"
#include "support/test_support.h"
#ifndef _WIN32
#include "support/xvfb_display.h"
#endif

namespace quorvel::commands {
namespace {

TEST(CursorTable, EveryRowAndTheFallbacks) {
  // A cursor-theme name as the X11 backend reads it, through its kind.
  auto keyword = [](const std::optional<std::string>& name) {
    // Names pass through cursor_kind_for_name and then cursor_keyword. No name gives "default",
    // while an empty or unknown name gives "pointer".
    return cursor_keyword(name ? std::optional(platform::cursor_kind_for_name(*name)) : std::nullopt);
  };
  // Both the X11 theme names and the keyword spellings themselves, such as "text" and
  // "not-allowed", resolve to the same keyword.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"hand2", "pointer"},         {"xterm", "text"},         {"watch", "progress"},
      {"left_ptr_watch", "progress"}, {"crosshair", "crosshair"}, {"sb_h_double_arrow", "ew-resize"},
      {"sb_v_double_arrow", "ns-resize"}, {"bd_double_arrow", "nwse-resize"}, {"fd_double_arrow", "nesw-resize"},
      {"fleur", "move"},            {"not-allowed", "not-allowed"}, {"question_arrow", "help"},
      {"left_ptr", "default"},      {"default", "default"},   {"text", "text"},
      {"", "pointer"},              {"my-app-cursor", "pointer"}, {std::nullopt, "default"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(keyword(name), expected) << name.value_or("none");

  // The Windows table keeps its order and each kind once.
  const auto& table = platform::windows_cursors();
  // Pinning the first and last resources keeps the table's order fixed.
  EXPECT_EQ(table.front().resource, 32649);
  EXPECT_EQ(table.back().resource, 32512);
  // Each kind's numeric value equals its row index, so the table can be indexed by kind and holds
  // each kind exactly once.
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(table[i].kind), i);
}

// A client of its own on a private server: a window under the pointer whose
// cursor the test changes.
#ifndef _WIN32
class CursorOnDisplay : public test::OnPrivateDisplay {
 protected:
  // The window covers 400x300 from the origin and the pointer is warped to (100, 100), inside it.
  // XSync makes the server apply the map and warp before any test queries the cursor.
  void SetUp() override {
    display = XOpenDisplay(display_name().c_str());
    ASSERT_NE(display, nullptr);
    Window root = DefaultRootWindow(display);
    window = XCreateSimpleWindow(display, root, 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(display, window);
    XWarpPointer(display, None, root, 0, 0, 0, 0, 100, 100);
    XSync(display, False);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }
  // The sync makes the new cursor visible on the server before get_cursor_shape runs.
  void show(Cursor cursor) {
    XDefineCursor(display, window, cursor);
    XSync(display, False);
  }
  // The backend reads this name back; a cursor without one falls to the unknown-name case.
  Cursor named(unsigned shape, const char* name) {
    Cursor c = XCreateFontCursor(display, shape);
    XFixesSetCursorName(display, c, name);
    return c;
  }

  Display* display = nullptr;
  Window window = 0;
};

TEST_F(CursorOnDisplay, FollowsTheCursorOfTheWindowUnderThePointer) {
  show(named(XC_xterm, "xterm"));
  EXPECT_EQ(get_cursor_shape().value(), "text");
  show(named(XC_watch, "watch"));
  EXPECT_EQ(get_cursor_shape().value(), "progress");
  show(named(XC_hand2, "hand2"));
  EXPECT_EQ(get_cursor_shape().value(), "pointer");
  show(named(XC_left_ptr, "left_ptr"));
  EXPECT_EQ(get_cursor_shape().value(), "default");

  // An application's own image has no name.
  Pixmap bits = XCreatePixmap(display, window, 8, 8, 1);
  XColor black{};
  Cursor own = XCreatePixmapCursor(display, bits, bits, &black, &black, 0, 0);
  show(own);
  // This unnamed pixmap cursor yields "pointer", matching the empty-name row of the table test.
  EXPECT_EQ(get_cursor_shape().value(), "pointer");
  XFreePixmap(display, bits);
}

class RestartTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(RestartTest, StartsShutdownWithTheCommentAndAnswersAtOnce) {
  std::filesystem::path out = dir / "args";
  std::filesystem::path fake = dir / "shutdown";
  // The fake writes its arguments to a temporary file and then moves it into place, so the polling
  // below never sees a half-written file.
  test::write_file(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / "args.tmp").string() + "\"\n/bin/mv \"" +
                             (dir / "args.tmp").string() + "\" \"" + out.string() + "\"\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  // With only the temporary directory on PATH, restart_host_pc can find only the fake.
  test::ScopedEnv env{{"PATH", dir.path().string()}};

  auto r = restart_host_pc();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r.value().is_null());
  // The answer arrives as null before the delayed shutdown runs.
  EXPECT_FALSE(std::filesystem::exists(out));  // the restart waits a few seconds

  // Polls for up to 150 × 100 ms = 15 s.
  for (int i = 0; i < 150 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(std::filesystem::exists(out));
  // printf writes each argument on its own line: the reboot flag, the time and the comment.
  EXPECT_EQ(test::read_file(out), "-r\nnow\nQuorvel: remote restart requested\n");
}

TEST_F(RestartTest, MissingProgramIsReported) {
  // PATH holds no shutdown program, so starting it fails and the OS error, number 2, appears in
  // the message.
  test::ScopedEnv env{{"PATH", dir.path().string()}};
  auto r = restart_host_pc();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "restart failed: No such file or directory (os error 2)");
}

#endif  // _WIN32

}  // namespace
}  // namespace quorvel::commands
