// Nearest-neighbour downscaling and trimming to even sizes.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "common/rgba_image.h"

namespace quorvel {

// Pictures no wider than `max_width` are left alone (false). Wider ones are
// sampled into `out` at max_width x round(max_width / w * h) (true).
bool downscale_to_width(const RgbaImage& src, std::uint32_t max_width, RgbaImage& out);

// Rounds width and height down to even numbers, keeping the top-left part, in
// place. Fails with "frame too small" when either side is below 2.
Result<void> crop_to_even(RgbaImage& picture);

}  // namespace quorvel
