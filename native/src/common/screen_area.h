// A place on the screen in pixels, such as a captured window's (its left or
// top edge may lie off screen).
#pragma once

#include <cstdint>

namespace quorvel {

struct ScreenArea {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const ScreenArea&) const = default;
};

}  // namespace quorvel
