// Everything the native half asks of the operating system. One backend per
// platform implements these (linux/, windows/); nothing above this layer
// includes an OS header.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "common/rgba_image.h"
#include "platform/cursor_kind.h"

namespace quorvel::platform {

// --- folders --------------------------------------------------------------
// The per-user roaming and local application-data folders (XDG config and data
// homes on Linux). Absent when the system cannot name them.
std::optional<std::filesystem::path> roaming_app_data_dir();
std::optional<std::filesystem::path> local_app_data_dir();
// The system's temporary folder.
std::filesystem::path temp_dir();
// The user's download folder (never absent: falls back to the home folder).
std::filesystem::path downloads_dir();

// A folder of this program's own for this user inside the temporary folder
// (not created here).
std::filesystem::path private_temp_dir();

// Creates a folder and its missing parents; the folders created are owner-only.
Result<void> create_dir_all(const std::filesystem::path& dir);
// Fails, saying why, unless `dir` is a folder owned by this user that nobody
// else can write into; with `no_access_for_others` it must also be a real
// folder (not a link) that nobody else can read or enter.
Result<void> check_private_dir(const std::filesystem::path& dir, bool no_access_for_others);
// Creates `dir` as create_dir_all does, then checks it as check_private_dir does.
inline Result<void> make_private_dir(const std::filesystem::path& dir, bool no_access_for_others) {
  if (auto made = create_dir_all(dir); !made) return made;
  return check_private_dir(dir, no_access_for_others);
}
// Replaces a whole file: the bytes go to a new file beside it, which is flushed
// and renamed over the old one, so the old file is never written through (a
// link is replaced, not followed) and a crash leaves one of the two whole. The
// new file is owner-only when `owner_only` is set.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only);
// Reads a whole regular file of at most `max_bytes`; anything else (a folder,
// a pipe, a device, a larger file) fails without waiting or reading further.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// --- randomness -----------------------------------------------------------
// Fills `out` from the system's cryptographic random source; false when it fails.
bool random_bytes(std::span<std::uint8_t> out);

// --- processes ------------------------------------------------------------
struct ProcessOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Starts `program` (looked up on PATH), captures both output streams and waits
// for it to end. Absent when it cannot be started or waited for.
std::optional<ProcessOutput> run_and_capture(const std::string& program, const std::vector<std::string>& args);
// Starts `program` without waiting for it. Error text is the system's message.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);
// Starts `program` after `delay` without waiting. The program is looked up on
// PATH at once, so only a missing one is reported; its own failure is not seen.
Result<void> spawn_detached_after(std::chrono::seconds delay, const std::string& program,
                                  const std::vector<std::string>& args);

// --- restart --------------------------------------------------------------
// Asks the system to restart the machine after about `delay`, showing
// `comment` to the local user. Fails only when the request cannot be started.
Result<void> request_restart(std::chrono::seconds delay, const std::string& comment);

// --- cursor ---------------------------------------------------------------
// The kind of cursor the pointer shows now (platform/cursor_kind.h): `other`
// for one that is none of the standard ones (an application's own image),
// absent when there is none or it cannot be read.
std::optional<CursorKind> current_cursor_kind();

// --- clipboard ------------------------------------------------------------
enum class ClipboardFailure {
  occupied,         // held by another program that did not let go or answer in time
  no_text,          // no text on the clipboard, or none obtainable
  not_convertible,  // text that cannot be turned into UTF-8
  not_placed,       // the text could not be put on the clipboard
};
struct ClipboardRead {
  std::optional<ClipboardFailure> failure;
  std::string text;  // the holder's bytes, unchecked; may hold NULs
};
// What one read may cost: it gives up at `deadline` (occupied), and refuses a
// text of more than `max_bytes` (no_text) before it has taken all of it.
struct ClipboardReadBounds {
  std::chrono::steady_clock::time_point deadline;
  std::size_t max_bytes;
};
// One attempt each, without retries; text is UTF-8.
ClipboardRead clipboard_read_text_once(const ClipboardReadBounds& bounds);
std::optional<ClipboardFailure> clipboard_write_text_once(std::string_view text);

// --- network --------------------------------------------------------------
// The hardware address of the first non-loopback adapter, as getmac prints it
// ("00-1A-2B-3C-4D-5E"); absent when none is found.
std::optional<std::string> mac_address();

// --- international domain names ------------------------------------------
// UTS #46 to-ASCII with the URL Standard's flags (no hyphen or DNS length
// checks, non-transitional, bidi and joiner rules); absent when invalid.
std::optional<std::string> idna_to_ascii(std::string_view domain);

// --- threads --------------------------------------------------------------
// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it to
// end. Error text when the thread cannot be started.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// --- user -----------------------------------------------------------------
// True when the process runs with the superuser's rights.
bool running_as_root();

// --- command line ---------------------------------------------------------
// The process's argument list as the system holds it now, the program first.
std::vector<std::string> process_arguments();

// --- screen ---------------------------------------------------------------
struct ScreenSize {
  int width = 0;
  int height = 0;
};
// The primary screen's size in pixels, measured now; 0 x 0 when there is none.
ScreenSize primary_screen_size();

// --- application icon -----------------------------------------------------
// The system's standard icon size as it reports it (0 x 0 where it has none).
ScreenSize standard_icon_size();
struct IconBitmaps {
  RgbaImage colour;                // alpha as the icon holds it
  std::vector<std::uint8_t> mask;  // 4 bytes per pixel, rows as in `colour`
};
// One icon resource of this program at the given size; absent when the program
// carries no such icon or it has no colour bitmap.
std::optional<IconBitmaps> load_app_icon(int resource, int width, int height);

// --- screen capture -------------------------------------------------------
struct MonitorInfo {
  int x = 0;  // position on the desktop
  int y = 0;
  int width = 0;  // physical pixels
  int height = 0;
};

// A window this program opened is known by the system's id for it (the X11
// window id, the HWND), never by its title, which any program can copy.
enum class WindowState : std::uint8_t {
  gone,    // no such window any more
  hidden,  // it exists but is not shown (minimised)
  shown,
};

// One capturer per thread: it may keep a connection and buffers between calls.
// Error texts are the system's own words.
class ScreenCapturer {
 public:
  virtual ~ScreenCapturer() = default;
  // The monitors in the system's order.
  virtual Result<std::vector<MonitorInfo>> monitors() = 0;
  // Copies a rectangle of the desktop into `out` (resized to w x h).
  virtual Result<void> capture_rect(int x, int y, int w, int h, RgbaImage& out) = 0;
  // Whether the window `id` exists and is shown now.
  virtual WindowState window_state(std::uint64_t id) = 0;
  // Copies the client area of one window into `out`.
  virtual Result<void> capture_window(std::uint64_t id, RgbaImage& out) = 0;
};

Result<std::unique_ptr<ScreenCapturer>> make_screen_capturer();

// --- mouse injection ------------------------------------------------------
// In neutral units: fractions of the primary monitor, pixels of the virtual
// screen, buttons, wheel steps. The failure texts are the program's own for
// every backend (see platform/pointer_pixel.h): "invalid screen size" when a
// move finds the monitor narrower or lower than 2 pixels, "SendInput failed ("
// + the system's text + ")" when the system does not take the input.
enum class MouseButton : std::uint8_t { left, right, middle };
enum class WheelAxis : std::uint8_t { vertical, horizontal };

// Moves the pointer onto the pixel that pointer_pixel picks for the fractions
// x, y of the primary monitor, measured once per call.
Result<void> move_pointer(double x, double y);
// Presses (down) or releases one button where the pointer is.
Result<void> press_mouse_button(MouseButton button, bool down);
// Turns the wheel where the pointer is by whole steps: vertical steps positive
// away from the user, horizontal ones to the right.
Result<void> turn_mouse_wheel(WheelAxis axis, std::int64_t steps);

// --- key injection --------------------------------------------------------
// The keys a remote viewer can press by name.
enum class NamedKey : std::uint8_t {
  Space, Up, Down, Left, Right,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Escape, Tab, Alt, Meta, Delete, End, Home, Control, Return, Shift,
  PageUp, PageDown, Insert, CapsLock, Backspace,
};
// A named key or one character (a Unicode scalar value) to be typed as it is.
using InjectKey = std::variant<NamedKey, char32_t>;

// Presses and releases keys on the host. Not thread-safe: callers hold INPUT_INJECTOR.
class KeyboardInjector {
 public:
  virtual ~KeyboardInjector() = default;
  virtual Result<void> press(const InjectKey& key) = 0;
  virtual Result<void> release(const InjectKey& key) = 0;
};
std::unique_ptr<KeyboardInjector> new_input_injector();

// How the host's own keyboard would name `key` to a program: the key that
// types it in the current layout (on X11 its keycode) and the system's code
// for what it types (the keysym); 0 where the layout has no such key.
struct NativeKey {
  std::uint32_t scan_code = 0;
  std::uint32_t virtual_key = 0;
};
NativeKey native_key(const InjectKey& key);

}  // namespace quorvel::platform
