// The records the Windows input call (SendInput) takes for the mouse and the
// keyboard, and their arithmetic. Only the Windows backend sends them; they
// are kept apart from it so that every build compiles and checks their rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace quorvel::platform {

// --- mouse ------------------------------------------------------------------

// One mouse record: dx and dy (pixels, or 0..65535 across the primary screen
// with MOUSE_ABSOLUTE), mouse_data (wheel amount, 120 per step, positive away
// from the user or to the right) and flags.
struct MouseRecord {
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

struct AbsolutePoint {
  std::int32_t ax = 0;
  std::int32_t ay = 0;
};
// The absolute 0..65535 coordinates that land on the pixel pointer_pixel
// picks on a w x h primary screen (platform/pointer_pixel.h), with its
// "invalid screen size".
Result<AbsolutePoint> absolute_point(double x, double y, int w, int h);
// Wheel amount for a number of steps (120 per step), saturated to 32 bits.
std::int32_t wheel_amount(std::int64_t steps);

// The flags pressing (down) or releasing one button; each release flag is its
// press flag shifted left by one.
std::uint32_t mouse_button_flags(MouseButton button, bool down);

// --- keyboard ---------------------------------------------------------------

inline constexpr std::uint32_t KEY_EXTENDED = 0x0001;
inline constexpr std::uint32_t KEY_UP = 0x0002;
inline constexpr std::uint32_t KEY_UNICODE = 0x0004;
inline constexpr std::uint32_t KEY_SCANCODE = 0x0008;
// Every key record carries this in dwExtraInfo, so our own input can be told apart.
inline constexpr std::uint64_t KEY_RECORD_MARKER = 100;

// The injector's texts when the system takes fewer records than given.
inline constexpr const char* KEY_INPUT_BLOCKED =
    "simulating input failed: (not all input events were sent. they may have been blocked by UIPI)";

struct KeyboardRecord {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uint64_t extra_info = KEY_RECORD_MARKER;
  bool operator==(const KeyboardRecord&) const = default;
};

// What the records need of the keyboard layout of the foreground window.
class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  // The virtual key typing `unit` (VkKeyScanExW), absent when none does.
  virtual std::optional<std::uint16_t> key_for_char(char16_t unit) const = 0;
  // The scan code of a virtual key with its 0xE0/0xE1 prefix (MapVirtualKeyExW, MAPVK_VK_TO_VSC_EX).
  virtual std::uint32_t scan_code(std::uint16_t vk) const = 0;
};

std::uint16_t virtual_key_code(NamedKey key);
bool is_extended_key(std::uint16_t vk);

// The records pressing (or with `release`, releasing) one key.
Result<std::vector<KeyboardRecord>> key_records(const InjectKey& key, bool release, const KeyboardLayout& layout);

// The virtual key that pressing `key` sends (0 when it goes as Unicode input).
std::uint16_t key_virtual_key(const InjectKey& key, const KeyboardLayout& layout);
}  // namespace quorvel::platform
