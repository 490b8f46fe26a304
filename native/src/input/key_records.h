// The keyboard records the Windows input call takes for one key action. Kept
// apart from the Windows backend so that their rules are checked everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace quorvel::input {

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

std::uint16_t virtual_key_code(platform::NamedKey key);
bool is_extended_key(std::uint16_t vk);

// The records pressing (or with `release`, releasing) one key.
Result<std::vector<KeyboardRecord>> key_records(const platform::InjectKey& key, bool release,
                                                const KeyboardLayout& layout);

}  // namespace quorvel::input
