/*
 * Turns key names from the page into platform keys and presses or releases them on the host.
 * map_key first tries the alias table against the lower-cased name, then a single character.
 * inject_key holds the INPUT_INJECTOR lock for the whole action: it builds the injector on first
 * use, injects, and then records the result in held_keys. release_held_keys later lets go of every
 * key still in that record.
 */
#include "input/keys.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "common/unicode_case.h"

namespace quorvel::input {
namespace {

using platform::NamedKey;

struct KeyName {
  const char* name;
  NamedKey key;
};

// Aliases are matched against the lower-cased name, so every entry must be lower case. The entry "
// " makes a literal space the Space key rather than a character.
constexpr KeyName kKeyNames[] = {
    {"space", NamedKey::Space},       {" ", NamedKey::Space},
    {"up", NamedKey::Up},             {"arrowup", NamedKey::Up},
    {"down", NamedKey::Down},         {"arrowdown", NamedKey::Down},
    {"left", NamedKey::Left},         {"arrowleft", NamedKey::Left},
    {"right", NamedKey::Right},       {"arrowright", NamedKey::Right},
    {"f1", NamedKey::F1},             {"f2", NamedKey::F2},
    {"f3", NamedKey::F3},             {"f4", NamedKey::F4},
    {"f5", NamedKey::F5},             {"f6", NamedKey::F6},
    {"f7", NamedKey::F7},             {"f8", NamedKey::F8},
    {"f9", NamedKey::F9},             {"f10", NamedKey::F10},
    {"f11", NamedKey::F11},           {"f12", NamedKey::F12},
    {"esc", NamedKey::Escape},        {"escape", NamedKey::Escape},
    {"tab", NamedKey::Tab},           {"alt", NamedKey::Alt},
    {"cmd", NamedKey::Meta},          {"win", NamedKey::Meta},
    {"meta", NamedKey::Meta},         {"super", NamedKey::Meta},
    {"del", NamedKey::Delete},        {"delete", NamedKey::Delete},
    {"end", NamedKey::End},           {"home", NamedKey::Home},
    {"ctrl", NamedKey::Control},      {"control", NamedKey::Control},
    {"enter", NamedKey::Return},      {"return", NamedKey::Return},
    {"shift", NamedKey::Shift},       {"pageup", NamedKey::PageUp},
    {"pagedown", NamedKey::PageDown}, {"insert", NamedKey::Insert},
    {"capslock", NamedKey::CapsLock}, {"backspace", NamedKey::Backspace},
};

// The one Unicode scalar value that `s` consists of, if it is exactly one.
std::optional<char32_t> single_scalar(std::string_view s) {
  // The sequence length comes from the lead byte. For example, "é" is C3 A9: the lead byte matches
  // 110xxxxx, so len is 2, and cp = 0x03 << 6 | 0x29 = 0xE9.
  if (s.empty() || !is_valid_utf8(s)) return std::nullopt;
  auto c = static_cast<unsigned char>(s[0]);
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  // A string of several characters, such as "ab" (len 1, size 2), is refused.
  if (s.size() != len) return std::nullopt;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t i = 1; i < len; ++i) cp = cp << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

}  // namespace

Result<platform::InjectKey> map_key(std::string_view name) {
  // Only the start of an over-long name is echoed. cut steps back over continuation bytes
  // (10xxxxxx) so the echoed prefix never splits a UTF-8 sequence. name[cut] exists because the
  // size exceeds the limit.
  if (name.size() > KEY_NAME_ECHO_BYTES) {
    // Far longer than any key: lower-case and show back only its start.
    std::size_t cut = KEY_NAME_ECHO_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return err("unsupported key: " + to_lower_full(name.substr(0, cut)) + "\u2026");
  }
  std::string lower = to_lower_full(name);
  for (const auto& k : kKeyNames) {
    if (lower == k.name) return platform::InjectKey(k.key);
  }
  // This uses the name as received, so "A" stays an upper-case character key while "Enter" has
  // already matched the table.
  if (auto c = single_scalar(name)) return platform::InjectKey(*c);
  return err("unsupported key: " + lower);
}

Result<void> inject_key(InputCells& cells, std::string_view name, bool down) {
  // Holding the lock throughout keeps the injector calls and held_keys consistent with
  // release_held_keys on another thread.
  auto keyboard = cells.INPUT_INJECTOR.lock();
  if (!keyboard->injector) keyboard->injector = platform::new_input_injector();
  auto key = map_key(name);
  if (!key) return err(key.error());
  auto& held = keyboard->held_keys;
  // The position is found before injecting, but the list changes only after the injection
  // succeeds. A failed press or release leaves it as it was.
  auto it = std::find(held.begin(), held.end(), key.value());
  auto r = down ? keyboard->injector->press(key.value()) : keyboard->injector->release(key.value());
  if (!r) return err((down ? "key down failed: " : "key up failed: ") + r.error());
  // Releasing a key that is not in the list is still injected; the list just stays unchanged.
  if (!down) {
    if (it != held.end()) held.erase(it);
  } else if (it == held.end()) {
    if (held.size() == HELD_KEYS_MAX) {
      // More than any keyboard holds (a viewer's releases went missing): the
      // key held longest is let go, so the list stays short and nothing is
      // left pressed untracked.
      (void)keyboard->injector->release(held.front());
      held.erase(held.begin());
    }
    held.push_back(key.value());
  }
  return {};
}

// Release errors are ignored and the list is cleared regardless, so the next session starts with
// nothing recorded.
void release_held_keys(InputCells& cells) {
  auto keyboard = cells.INPUT_INJECTOR.lock();
  auto& held = keyboard->held_keys;
  // Only keys the injector pressed are held: it exists when any is.
  for (auto it = held.rbegin(); it != held.rend(); ++it) (void)keyboard->injector->release(*it);
  held.clear();
}

}  // namespace quorvel::input
