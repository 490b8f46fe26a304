// The Win32 backend, run under Wine inside Xvfb: X programs (xdotool, xclip)
// started by their Unix paths are the independent witnesses.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "app/commands/clipboard.h"
#include "app/commands/cursor.h"
#include "app/commands/restart.h"
#include "capture/capture_loop.h"
#include "common/text.h"
#include "input/keys.h"
#include "input/mouse.h"
#include "platform/platform.h"
#include "platform/windows/win_util.h"
#include "support/test_support.h"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using commands::get_clipboard_text;
using commands::restart_host_pc;
using commands::set_clipboard_text;

// Recorded `getmac /FO CSV /NH` output for the fake getmac below.
constexpr const char* kGetmacOutput =
    "\"N/A\",\"Media disconnected\"\r\n"
    "\"00-1A-2B-3C-4D-5E\",\"\\Device\\Tcpip_{8A3D2C4B-1234-4F00-9ABC-0123456789AB}\"\r\n";

// This test program doubles as the fake `shutdown`, `getmac` and `echoargs`:
// copied under those names into the working folder, which CreateProcess
// searches before the system folders, it records its arguments, prints
// recorded output or prints its arguments, and ends.
const bool kActsAsFake = [] {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = fs::path(std::wstring(path, n)).filename().wstring();
  if (_wcsicmp(name.c_str(), L"shutdown.exe") == 0) {
    std::string lines;
    for (std::size_t i = 1; i < process_arguments().size(); ++i) lines += process_arguments()[i] + "\n";
    std::ofstream("args.tmp", std::ios::binary) << lines;
    MoveFileW(L"args.tmp", L"args");
    ExitProcess(0);
  }
  if (_wcsicmp(name.c_str(), L"getmac.exe") == 0) {
    std::string out = kGetmacOutput;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    ExitProcess(0);
  }
  if (_wcsicmp(name.c_str(), L"echoargs.exe") == 0) {
    std::string out;
    for (std::size_t i = 1; i < process_arguments().size(); ++i) out += process_arguments()[i] + "|";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    ExitProcess(0);
  }
  return false;
}();

// Runs an X client of the build machine and gives its output.
std::string x_program(const std::string& name, const std::vector<std::string>& args) {
  auto r = test::run_host_program(name, args);
  EXPECT_TRUE(r && r->exit_code == 0) << name << (r ? ": " + r->err : ": not started");
  return r ? r->out : std::string();
}

template <typename Pred>
bool eventually(Pred pred, int tries = 100) {
  for (int i = 0; i < tries; ++i) {
    if (pred()) return true;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// A top-level window of one colour that records the characters and key
// markers it receives.
class TestWindow {
 public:
  TestWindow(const wchar_t* title, COLORREF colour, RECT at) {
    static const ATOM kClass = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32513));  // IDC_IBEAM
      wc.lpszClassName = L"QuorvelTestWindow";
      return RegisterClassW(&wc);
    }();
    brush_ = CreateSolidBrush(colour);
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, MAKEINTATOM(kClass), title, WS_POPUP | WS_VISIBLE, at.left, at.top,
                            at.right - at.left, at.bottom - at.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
    UpdateWindow(hwnd_);
    eventually([] { return false; }, 15);
  }
  ~TestWindow() {
    DestroyWindow(hwnd_);
    DeleteObject(brush_);
  }
  HWND hwnd() const { return hwnd_; }

  std::u16string chars;
  std::vector<ULONG_PTR> markers;
  std::vector<unsigned> scan_codes;  // with the extended bit as 0x100

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == WM_CHAR) self->chars += static_cast<char16_t>(wp);
    if (self && (msg == WM_KEYDOWN || msg == WM_KEYUP)) {
      self->markers.push_back(GetMessageExtraInfo());
      self->scan_codes.push_back(static_cast<unsigned>((lp >> 16) & 0x1FF));
    }
    if (self && msg == WM_ERASEBKGND) {
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, self->brush_);
      return 1;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  HWND hwnd_ = nullptr;
  HBRUSH brush_ = nullptr;
};

std::array<std::uint8_t, 3> pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.row(y) + x * 4;
  return {p[0], p[1], p[2]};
}

TEST(PlatformWindows, RandomBytesDiffer) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
}

TEST(PlatformWindows, KnownFoldersResolve) {
  EXPECT_TRUE(roaming_app_data_dir().has_value());
  EXPECT_TRUE(local_app_data_dir().has_value());
  EXPECT_FALSE(temp_dir().empty());
}

class WithFakePrograms : public ::testing::Test {
 protected:
  void install(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_TRUE(CopyFileW(std::wstring(self, n).c_str(), (dir.path() / name).c_str(), FALSE));
  }
  test::TempDir dir;
  test::ScopedCwd cwd{dir.path()};
};

TEST_F(WithFakePrograms, RunAndCaptureKeepsArgumentsIntact) {
  // cmd echoes its command line as given, so quoting mistakes show up here.
  auto r = run_and_capture("cmd", {"/c", "echo", "plain"});
  ASSERT_TRUE(r);
  EXPECT_NE(r->out.find("plain"), std::string::npos);
  EXPECT_EQ(r->exit_code, 0);
  auto code = run_and_capture("cmd", {"/c", "exit 3"});
  ASSERT_TRUE(code);
  EXPECT_EQ(code->exit_code, 3);
  EXPECT_FALSE(run_and_capture("quorvel-no-such-program", {}));
  // Arguments with spaces, quotes and backslashes reach a program whole.
  install(L"echoargs.exe");
  auto echo = run_and_capture("echoargs", {"two words", "a\"b", "end\\", "c:\\x y\\", ""});
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->out, "two words|a\"b|end\\|c:\\x y\\||");
}

TEST(PlatformWindows, FilesAndFolders) {
  test::TempDir dir;
  auto nested = dir / "a" / "b";
  ASSERT_TRUE(create_dir_all(nested));
  ASSERT_TRUE(write_file(nested / "f.json", "{}", true));
  EXPECT_EQ(test::read_file(nested / "f.json"), "{}");
  auto bad = write_file(dir / "missing" / "f.json", "{}", true);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("(os error "), std::string::npos);
}

TEST(PlatformWindows, ProcessArgumentsNameThisProgram) {
  auto args = process_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_windows_test"), std::string::npos);
}

TEST_F(WithFakePrograms, RestartStartsShutdownWithTheFiveArguments) {
  install(L"shutdown.exe");
  auto r = restart_host_pc();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r.value().is_null());
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "args"); }, 500));
  EXPECT_EQ(test::read_file(dir / "args"), "/r\n/t\n5\n/c\nQuorvel: remote restart requested\n");
}

TEST_F(WithFakePrograms, MacAddressFromGetmac) {
  install(L"getmac.exe");
  EXPECT_EQ(mac_address(), "00-1A-2B-3C-4D-5E");
}

TEST_F(WithFakePrograms, DelayedStartFindsTheProgramAtOnce) {
  install(L"shutdown.exe");
  ASSERT_TRUE(spawn_detached_after(std::chrono::seconds(1), "shutdown", {"later"}));
  EXPECT_FALSE(fs::exists(dir / "args"));
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "args"); }, 500));
  EXPECT_EQ(test::read_file(dir / "args"), "later\n");
  auto missing = spawn_detached_after(std::chrono::seconds(0), "quorvel-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

// --- the desktop -------------------------------------------------------------

TEST(PlatformWindowsDesktop, ScreenSizeAndMonitorMatchTheXScreen) {
  std::string geometry = x_program("xdotool", {"getdisplaygeometry"});
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(geometry.c_str(), "%d %d", &w, &h), 2) << geometry;
  ScreenSize size = primary_screen_size();
  EXPECT_EQ(size.width, w);
  EXPECT_EQ(size.height, h);
  auto capturer = make_screen_capturer();
  ASSERT_TRUE(capturer);
  auto monitors = capturer.value()->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_FALSE(monitors.value().empty());
  EXPECT_EQ(monitors.value()[0].x, 0);
  EXPECT_EQ(monitors.value()[0].width, w);
  EXPECT_EQ(monitors.value()[0].height, h);
}

TEST(PlatformWindowsDesktop, MonitorAndWindowCaptureSeeAWindowsPixels) {
  TestWindow red(L"Quorvel Site - capture test", RGB(220, 30, 40), {100, 120, 300, 270});
  auto capturer = make_screen_capturer().value();
  RgbaImage shot;
  ASSERT_TRUE(eventually([&] {
    return capturer->capture_rect(0, 0, 1280, 800, shot).ok() && pixel(shot, 200, 200)[0] == 220;
  })) << "no red at 200,200";
  EXPECT_EQ(shot.width, 1280u);
  EXPECT_EQ(pixel(shot, 200, 200), (std::array<std::uint8_t, 3>{220, 30, 40}));
  EXPECT_EQ(shot.pixels[3], 255);

  // Captured by its HWND at its client size, not another program's window
  // titled alike lying over it; refused while minimised, and once closed.
  TestWindow lookalike(L"Quorvel Site: my bank - Mail", RGB(0, 0, 200), {150, 150, 250, 250});
  const auto id = reinterpret_cast<std::uint64_t>(red.hwnd());
  RgbaImage window;
  auto found = capture_window_frame(*capturer, id, window);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(window.width, 200u);
  EXPECT_EQ(window.height, 150u);
  EXPECT_EQ(pixel(window, 100, 75), (std::array<std::uint8_t, 3>{220, 30, 40}));
  const std::string name = window_id_text(id);
  ShowWindow(red.hwnd(), SW_MINIMIZE);
  auto minimised = capture_window_frame(*capturer, id, window);
  ASSERT_FALSE(minimised);
  EXPECT_EQ(minimised.error(), "restricted window not viewable (" + name + ")");
  DestroyWindow(red.hwnd());
  auto missing = capture_window_frame(*capturer, id, window);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "restricted window not found (" + name + ")");
}

TEST(PlatformWindowsDesktop, AbsoluteMovesLandOnTheExpectedPixel) {
  ScreenSize size = primary_screen_size();
  const std::pair<double, double> targets[] = {{0.5, 0.5}, {0.0, 0.0}, {1.0, 1.0}, {0.25, 0.75}};
  for (auto [x, y] : targets) {
    ASSERT_TRUE(input::move_mouse_abs(x, y));
    auto expect_x = static_cast<int>(std::lround(x * (size.width - 1)));
    auto expect_y = static_cast<int>(std::lround(y * (size.height - 1)));
    std::string where;
    EXPECT_TRUE(eventually([&] {
      where = x_program("xdotool", {"getmouselocation"});
      return where.rfind("x:" + std::to_string(expect_x) + " y:" + std::to_string(expect_y) + " ", 0) == 0;
    }, 50)) << x << "," << y << " -> " << where;
  }
}

TEST(PlatformWindowsDesktop, KeysArriveAsScanCodesAndAsUnicode) {
  TestWindow target(L"keys", RGB(0, 0, 0), {300, 300, 400, 400});
  ASSERT_TRUE(eventually([&] { return GetForegroundWindow() == target.hwnd(); }));
  auto injector = new_input_injector();
  // "a" goes by its scan code: it arrives as key messages with that code (Wine
  // makes no character of a record without a virtual key; Windows does).
  ASSERT_TRUE(injector->press(InjectKey(U'a')));
  ASSERT_TRUE(injector->release(InjectKey(U'a')));
  EXPECT_TRUE(eventually([&] { return target.scan_codes.size() >= 2; }));
  EXPECT_EQ(target.scan_codes, (std::vector<unsigned>{0x1E, 0x1E}));
  // A named key by its virtual key, "é" and a character outside the BMP as Unicode input.
  for (InjectKey key : {InjectKey(NamedKey::Return), InjectKey(U'\u00E9'), InjectKey(U'\U0001F600')}) {
    ASSERT_TRUE(injector->press(key));
    ASSERT_TRUE(injector->release(key));
  }
  std::u16string expected = u"\r\u00E9\U0001F600";
  EXPECT_TRUE(eventually([&] { return target.chars.size() >= expected.size(); }));
  EXPECT_EQ(target.chars, expected);
  ASSERT_FALSE(target.markers.empty());
  for (ULONG_PTR m : target.markers) EXPECT_EQ(m, 100u);
}

TEST(PlatformWindowsDesktop, CursorShapeOfTheWindowUnderThePointer) {
  TestWindow target(L"cursor", RGB(0, 0, 0), {500, 500, 600, 600});
  SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32513)));
  EXPECT_EQ(current_cursor_kind(), CursorKind::ibeam);
  EXPECT_EQ(commands::cursor_keyword(current_cursor_kind()), "text");
  SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));
  EXPECT_EQ(commands::cursor_keyword(current_cursor_kind()), "progress");
  SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
  EXPECT_EQ(commands::cursor_keyword(current_cursor_kind()), "default");
  // An application's own cursor is none of the system's.
  BYTE and_mask[128], xor_mask[128];
  std::fill(std::begin(and_mask), std::end(and_mask), 0xFF);
  std::fill(std::begin(xor_mask), std::end(xor_mask), 0x00);
  HCURSOR own = CreateCursor(GetModuleHandleW(nullptr), 0, 0, 32, 32, and_mask, xor_mask);
  SetCursor(own);
  EXPECT_EQ(current_cursor_kind(), CursorKind::other);
  EXPECT_EQ(commands::cursor_keyword(current_cursor_kind()), "pointer");
  SetCursor(nullptr);
  EXPECT_EQ(commands::cursor_keyword(current_cursor_kind()), "default");
  DestroyCursor(own);
}

// --- the clipboard, with xclip on the X side ------------------------------------

ClipboardRead read_once() {
  return clipboard_read_text_once({std::chrono::steady_clock::now() + commands::CLIPBOARD_READ_DEADLINE,
                                   commands::CLIPBOARD_READ_LIMIT});
}

TEST(PlatformWindowsDesktop, ClipboardTextReachesXAndComesBack) {
  const std::string ours = "ours \U0001D11E caf\u00e9";
  ASSERT_TRUE(set_clipboard_text(ours));
  EXPECT_EQ(get_clipboard_text().value(), ours);
  std::string seen;
  EXPECT_TRUE(eventually([&] {
    seen = x_program("xclip", {"-selection", "clipboard", "-o"});
    return seen == ours;
  }, 50)) << seen;

  // xclip stays behind as the owner; its text is read through Wine.
  const std::string theirs = "theirs \u00fc\U0001F600";
  x_program("sh", {"-c", "printf '%s' '" + theirs + "' | xclip -selection clipboard -i"});
  Result<Json> read = err("");
  EXPECT_TRUE(eventually([&] {
    read = get_clipboard_text();
    return read.ok() && read.value() == theirs;
  }, 250)) << (read.ok() ? read.value().dump() : read.error());

  // An empty text is a text; the part before a NUL is what is read back.
  ASSERT_TRUE(set_clipboard_text(""));
  EXPECT_EQ(get_clipboard_text().value(), "");
  ASSERT_TRUE(set_clipboard_text(std::string("before\0after", 12)));
  EXPECT_EQ(get_clipboard_text().value(), "before");
}

TEST(PlatformWindowsDesktop, ClipboardHeldByAnotherWindowIsOccupied) {
  // Another thread keeps the clipboard open: each single attempt finds it held.
  std::atomic<bool> opened{false}, done{false};
  std::thread holder([&] {
    TestWindow owner(L"holder", RGB(0, 0, 0), {0, 0, 10, 10});
    opened = OpenClipboard(owner.hwnd()) != 0;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    CloseClipboard();
  });
  while (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(read_once().failure, ClipboardFailure::occupied);
  EXPECT_EQ(clipboard_write_text_once("x"), ClipboardFailure::occupied);
  auto answer = get_clipboard_text();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "clipboard read failed: The native clipboard is not accessible due to being held by another party.");
  done = true;
  holder.join();
}

TEST(PlatformWindowsDesktop, ClipboardTextPastTheLimitIsRefused) {
  const std::string most(commands::CLIPBOARD_READ_LIMIT, 'x');
  ASSERT_TRUE(set_clipboard_text(most));
  auto read = get_clipboard_text();
  EXPECT_TRUE(read && read.value() == most);
  ASSERT_TRUE(set_clipboard_text(most + "y"));
  auto refused = get_clipboard_text();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "clipboard read failed: The clipboard contents were not available in the requested format or the clipboard "
            "is empty.");
}

TEST(PlatformWindowsDesktop, ClipboardWithoutTextSaysSo) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(read_once().failure, ClipboardFailure::no_text);
}

}  // namespace
}  // namespace quorvel::platform
