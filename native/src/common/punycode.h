// Punycode (RFC 3492), the ASCII form of one label of an international domain name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The ASCII form of a label's code points, without the "xn--" prefix; absent on overflow.
std::optional<std::string> punycode_encode(std::u32string_view input);
// The code points of an ASCII form (without "xn--"); absent when it is not valid Punycode.
std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace quorvel
