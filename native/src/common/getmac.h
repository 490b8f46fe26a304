// Reading the output of `getmac /FO CSV /NH`, which names the adapters'
// hardware addresses on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The first address in the output, or absent.
std::optional<std::string> parse_getmac_output(std::string_view output);

}  // namespace quorvel
