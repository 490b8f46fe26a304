#include "common/text.h"

#include <cstddef>
#include <cstdint>

namespace quorvel {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character encoded at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  if (b(0) < 0x80) return is_white_space(b(0)) ? 1 : 0;
  if ((b(0) & 0xE0) == 0xC0 && s.size() >= 2)
    return is_white_space(static_cast<char32_t>((b(0) & 0x1F) << 6 | (b(1) & 0x3F))) ? 2 : 0;
  if ((b(0) & 0xF0) == 0xE0 && s.size() >= 3)
    return is_white_space(static_cast<char32_t>((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F))) ? 3 : 0;
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_at(text)) text.remove_prefix(n);
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    // A trailing character is one to three bytes long.
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
      std::string_view tail = text.substr(text.size() - len);
      if ((static_cast<std::uint8_t>(tail[0]) & 0xC0) == 0x80) continue;
      if (white_space_at(tail) == len) {
        text.remove_suffix(len);
        trimmed = true;
      }
      break;
    }
  }
  return text;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string window_id_text(std::uint64_t id) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdef"[id & 0xF]);
    id >>= 4;
  } while (id != 0);
  return "0x" + digits;
}

}  // namespace quorvel
