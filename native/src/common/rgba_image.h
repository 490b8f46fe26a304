// A picture in memory: 8-bit R, G, B, A per pixel, rows top to bottom, each
// row exactly width * 4 bytes, rows back to back. Alpha is carried, never used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  // Where the top-left pixel lies on the screen, for a captured picture (a
  // window's may begin off screen).
  std::int32_t left = 0;
  std::int32_t top = 0;

  // Sets the size and makes room for it; the pixels are not cleared.
  void resize(std::uint32_t w, std::uint32_t h) {
    width = w;
    height = h;
    pixels.resize(static_cast<std::size_t>(w) * h * 4);
  }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
};

}  // namespace quorvel
