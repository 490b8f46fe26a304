#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// URL-safe alphabet without padding.
std::string base64url_encode_nopad(std::span<const std::uint8_t> bytes);

}  // namespace quorvel
