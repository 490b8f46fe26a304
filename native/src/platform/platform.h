// Everything the native half asks of the operating system. One backend per
// platform implements these (linux/, windows/); nothing above this layer
// includes an OS header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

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

// --- network --------------------------------------------------------------
// The hardware address of the first non-loopback adapter, as getmac prints it
// ("00-1A-2B-3C-4D-5E"); absent when none is found.
std::optional<std::string> mac_address();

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

// --- input injection ------------------------------------------------------
// One mouse record in the form the Windows input call takes: dx and dy (pixels,
// or 0..65535 across the primary screen with MOUSE_ABSOLUTE), mouse_data (wheel
// amount, 120 per step, positive away from the user or to the right) and flags.
struct MouseInput {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t mouse_data = 0;
  std::uint32_t flags = 0;
};
inline constexpr std::uint32_t MOUSE_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSE_LEFT_DOWN = 0x0002;
inline constexpr std::uint32_t MOUSE_LEFT_UP = 0x0004;
inline constexpr std::uint32_t MOUSE_RIGHT_DOWN = 0x0008;
inline constexpr std::uint32_t MOUSE_RIGHT_UP = 0x0010;
inline constexpr std::uint32_t MOUSE_MIDDLE_DOWN = 0x0020;
inline constexpr std::uint32_t MOUSE_MIDDLE_UP = 0x0040;
inline constexpr std::uint32_t MOUSE_WHEEL = 0x0800;
inline constexpr std::uint32_t MOUSE_HWHEEL = 0x1000;
inline constexpr std::uint32_t MOUSE_ABSOLUTE = 0x8000;


// Injects one mouse record. The error text is the system's message.
Result<void> send_mouse_input(const MouseInput& input);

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

}  // namespace quorvel::platform
