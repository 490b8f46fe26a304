#include "platform/win_input_records.h"

#include <algorithm>
#include <limits>

#include "platform/pointer_pixel.h"

namespace quorvel::platform {
namespace {

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t absolute_from_pixel(std::int64_t p, std::int64_t size) {
  return static_cast<std::int32_t>((p * 65535 + (size - 1) / 2) / (size - 1));
}

Result<KeyboardRecord> vk_record(std::uint16_t vk, bool by_scan_code, bool release, const KeyboardLayout& layout) {
  std::uint32_t scan = layout.scan_code(vk);
  if (scan > 0xFFFF) return err("you tried to simulate invalid input: (result did not fit into u16)");
  std::uint32_t flags = (by_scan_code ? KEY_SCANCODE : 0) | (is_extended_key(vk) ? KEY_EXTENDED : 0) |
                        (release ? KEY_UP : 0);
  return KeyboardRecord{by_scan_code ? std::uint16_t{0} : vk, static_cast<std::uint16_t>(scan), flags};
}

Result<std::vector<KeyboardRecord>> one(Result<KeyboardRecord> r) {
  if (!r) return err(r.error());
  return std::vector<KeyboardRecord>{r.value()};
}

}  // namespace

Result<AbsolutePoint> absolute_point(double x, double y, int w, int h) {
  auto p = pointer_pixel(x, y, w, h);
  if (!p) return err(p.error());
  return AbsolutePoint{absolute_from_pixel(p.value().x, w), absolute_from_pixel(p.value().y, h)};
}

std::int32_t wheel_amount(std::int64_t steps) {
  // |steps| <= 2^31 here, so the product cannot overflow 64 bits.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(steps * 120, kI32Min, kI32Max));
}

std::uint32_t mouse_button_flags(MouseButton button, bool down) {
  switch (button) {
    case MouseButton::left: return down ? MOUSE_LEFT_DOWN : MOUSE_LEFT_UP;
    case MouseButton::right: return down ? MOUSE_RIGHT_DOWN : MOUSE_RIGHT_UP;
    case MouseButton::middle: return down ? MOUSE_MIDDLE_DOWN : MOUSE_MIDDLE_UP;
  }
  return 0;
}

std::uint16_t virtual_key_code(NamedKey key) {
  switch (key) {
    case NamedKey::Space: return 0x20;
    case NamedKey::Up: return 0x26;
    case NamedKey::Down: return 0x28;
    case NamedKey::Left: return 0x25;
    case NamedKey::Right: return 0x27;
    case NamedKey::F1: case NamedKey::F2: case NamedKey::F3: case NamedKey::F4:
    case NamedKey::F5: case NamedKey::F6: case NamedKey::F7: case NamedKey::F8:
    case NamedKey::F9: case NamedKey::F10: case NamedKey::F11: case NamedKey::F12:
      return static_cast<std::uint16_t>(0x70 + (static_cast<int>(key) - static_cast<int>(NamedKey::F1)));
    case NamedKey::Escape: return 0x1B;
    case NamedKey::Tab: return 0x09;
    case NamedKey::Alt: return 0x12;
    case NamedKey::Meta: return 0x5B;
    case NamedKey::Delete: return 0x2E;
    case NamedKey::End: return 0x23;
    case NamedKey::Home: return 0x24;
    case NamedKey::Control: return 0x11;
    case NamedKey::Return: return 0x0D;
    case NamedKey::Shift: return 0x10;
    case NamedKey::PageUp: return 0x21;
    case NamedKey::PageDown: return 0x22;
    case NamedKey::Insert: return 0x2D;
    case NamedKey::CapsLock: return 0x14;
    case NamedKey::Backspace: return 0x08;
  }
  return 0;
}

bool is_extended_key(std::uint16_t vk) {
  return (vk >= 0x21 && vk <= 0x28) || (vk >= 0x2C && vk <= 0x2E) || vk == 0x6F || vk == 0x90 || vk == 0xA3 ||
         vk == 0xA5;
}

Result<std::vector<KeyboardRecord>> key_records(const InjectKey& key, bool release, const KeyboardLayout& layout) {
  if (const auto* named = std::get_if<NamedKey>(&key)) {
    return one(vk_record(virtual_key_code(*named), false, release, layout));
  }
  char32_t c = std::get<char32_t>(key);
  if (c == U'\t') return one(vk_record(virtual_key_code(NamedKey::Tab), false, release, layout));
  if (c == U'\n') return one(vk_record(virtual_key_code(NamedKey::Return), false, release, layout));
  if (c <= 0xFFFF) {
    if (auto vk = layout.key_for_char(static_cast<char16_t>(c))) return one(vk_record(*vk, true, release, layout));
  }
  // Not on the layout: typed as Unicode, one record per UTF-16 unit.
  std::vector<char16_t> units;
  if (c <= 0xFFFF) {
    units.push_back(static_cast<char16_t>(c));
  } else {
    char32_t v = c - 0x10000;
    units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  }
  std::vector<KeyboardRecord> records;
  for (char16_t u : units) records.push_back({0, u, KEY_UNICODE | (release ? KEY_UP : 0)});
  return records;
}

std::uint16_t key_virtual_key(const InjectKey& key, const KeyboardLayout& layout) {
  if (const auto* named = std::get_if<NamedKey>(&key)) return virtual_key_code(*named);
  char32_t c = std::get<char32_t>(key);
  if (c == U'\t') return virtual_key_code(NamedKey::Tab);
  if (c == U'\n') return virtual_key_code(NamedKey::Return);
  if (c <= 0xFFFF) return layout.key_for_char(static_cast<char16_t>(c)).value_or(0);
  return 0;
}

}  // namespace quorvel::platform
