#pragma once

#include <string>
#include <string_view>

namespace quorvel {

bool is_valid_utf8(std::string_view text);
// Each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Each byte is one character U+0000..U+00FF.
std::string latin1_to_utf8(std::string_view latin1);

}  // namespace quorvel
