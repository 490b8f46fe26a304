#include "platform/linux/keysyms_x11.h"

#include <X11/keysym.h>

namespace quorvel::platform {
namespace {

std::uint32_t keysym_for_named(NamedKey key) {
  switch (key) {
    case NamedKey::Space: return XK_space;
    case NamedKey::Up: return XK_Up;
    case NamedKey::Down: return XK_Down;
    case NamedKey::Left: return XK_Left;
    case NamedKey::Right: return XK_Right;
    case NamedKey::F1: return XK_F1;
    case NamedKey::F2: return XK_F2;
    case NamedKey::F3: return XK_F3;
    case NamedKey::F4: return XK_F4;
    case NamedKey::F5: return XK_F5;
    case NamedKey::F6: return XK_F6;
    case NamedKey::F7: return XK_F7;
    case NamedKey::F8: return XK_F8;
    case NamedKey::F9: return XK_F9;
    case NamedKey::F10: return XK_F10;
    case NamedKey::F11: return XK_F11;
    case NamedKey::F12: return XK_F12;
    case NamedKey::Escape: return XK_Escape;
    case NamedKey::Tab: return XK_Tab;
    case NamedKey::Alt: return XK_Alt_L;
    case NamedKey::Meta: return XK_Super_L;
    case NamedKey::Delete: return XK_Delete;
    case NamedKey::End: return XK_End;
    case NamedKey::Home: return XK_Home;
    case NamedKey::Control: return XK_Control_L;
    case NamedKey::Return: return XK_Return;
    case NamedKey::Shift: return XK_Shift_L;
    case NamedKey::PageUp: return XK_Prior;
    case NamedKey::PageDown: return XK_Next;
    case NamedKey::Insert: return XK_Insert;
    case NamedKey::CapsLock: return XK_Caps_Lock;
    case NamedKey::Backspace: return XK_BackSpace;
  }
  return XK_VoidSymbol;
}

std::uint32_t keysym_for_char(char32_t c) {
  if (c == U'\t') return XK_Tab;
  if (c == U'\n') return XK_Return;
  // Latin-1 characters are their own keysyms; every other character has one
  // at 0x01000000 + its code point.
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000u | static_cast<std::uint32_t>(c);
}

}  // namespace

std::uint32_t keysym_for_key(const InjectKey& key) {
  if (const auto* named = std::get_if<NamedKey>(&key)) return keysym_for_named(*named);
  return keysym_for_char(std::get<char32_t>(key));
}

}  // namespace quorvel::platform
