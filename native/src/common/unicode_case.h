// Case mapping of UTF-8 text by the Unicode rules, independent of the user's locale.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Full Unicode lower-casing: one character may become several ("İ" -> "i̇"),
// and a capital sigma at the end of a word becomes "ς".
std::string to_lower_full(std::string_view utf8);

}  // namespace quorvel
