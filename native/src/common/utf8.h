#pragma once

#include <string>
#include <string_view>

namespace quorvel {

bool is_valid_utf8(std::string_view text);
// Each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorvel
