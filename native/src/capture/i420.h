// RGBA to I420 (BT.601 studio range) with the exact integer formulas:
//   Y = ((66 R + 129 G + 25 B) >> 8) + 16 per pixel;
//   U = ((-38 R + -74 G + 112 B) >> 8) + 128, V = ((112 R - 94 G - 18 B) >> 8) + 128
//   on the (sum + 2) >> 2 averages of each 2 x 2 block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

// Bytes of an I420 picture: Y plane, then U and V at half width and height.
inline std::size_t i420_size(std::uint32_t width, std::uint32_t height) {
  return static_cast<std::size_t>(width) * height * 3 / 2;
}

// `width` and `height` are even; `out` holds i420_size bytes.
void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* out);

// The same conversion as one plain loop over 2 x 2 blocks: the reference the
// fast path must equal, and the baseline of the benchmark.
void rgba_to_i420_scalar(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* out);

}  // namespace quorvel
