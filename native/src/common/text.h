// Small text helpers shared by the commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Removes Unicode white space (the White_Space property) from both ends of
// UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// The pieces of `text` between each `sep`; empty pieces stay.
std::vector<std::string_view> split(std::string_view text, char sep);

// A window's system id as texts show it: "0x" and lower-case hex digits.
std::string window_id_text(std::uint64_t id);

}  // namespace quorvel
