// Everything the native half asks of the operating system. One backend per
// platform implements these (linux/, windows/); nothing above this layer
// includes an OS header.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/rgba_image.h"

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

// Creates a folder and its missing parents; the folders created are owner-only.
Result<void> create_dir_all(const std::filesystem::path& dir);
// Writes a whole file, replacing its content; a new or rewritten file is owner-only
// when `owner_only` is set.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, bool owner_only);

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
// The name of the cursor the pointer shows now: the cursor theme's name
// ("left_ptr", "xterm", ...), "" for a cursor without a name (an
// application's own image), absent when there is none or it cannot be read.
std::optional<std::string> current_cursor_name();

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
// One attempt each, without retries; text is UTF-8.
ClipboardRead clipboard_read_text_once();
std::optional<ClipboardFailure> clipboard_write_text_once(std::string_view text);

// --- network --------------------------------------------------------------
// The hardware address of the first non-loopback adapter, as getmac prints it
// ("00-1A-2B-3C-4D-5E"); absent when none is found.
std::optional<std::string> mac_address();

// --- international domain names ------------------------------------------
// UTS #46 to-ASCII with the URL Standard's flags (no hyphen or DNS length
// checks, non-transitional, bidi and joiner rules); absent when invalid.
std::optional<std::string> idna_to_ascii(std::string_view domain);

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

// --- screen capture -------------------------------------------------------
struct MonitorInfo {
  int x = 0;  // position on the desktop
  int y = 0;
  int width = 0;  // physical pixels
  int height = 0;
};

struct WindowInfo {
  std::uint64_t id = 0;  // the system's handle
  std::string title;     // UTF-8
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
  // The top-level application windows, topmost first, each with a valid UTF-8 title.
  virtual Result<std::vector<WindowInfo>> windows() = 0;
  // Copies the client area of one window into `out`.
  virtual Result<void> capture_window(std::uint64_t id, RgbaImage& out) = 0;
};

Result<std::unique_ptr<ScreenCapturer>> make_screen_capturer();

}  // namespace quorvel::platform
