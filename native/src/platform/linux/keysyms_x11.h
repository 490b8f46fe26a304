// The X keysym a key or a character is typed with.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace quorvel::platform {

std::uint32_t keysym_for_key(const InjectKey& key);

}  // namespace quorvel::platform
