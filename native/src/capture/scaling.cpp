#include "capture/scaling.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace quorvel {

bool downscale_to_width(const RgbaImage& src, std::uint32_t max_width, RgbaImage& out) {
  const std::uint32_t w = src.width;
  const std::uint32_t h = src.height;
  const std::uint32_t m = max_width;
  if (w <= m) return false;
  // Single precision, divide first, then multiply; halves round away from zero.
  const float ratio = static_cast<float>(m) / static_cast<float>(w);
  const std::uint32_t new_h = static_cast<std::uint32_t>(std::round(ratio * static_cast<float>(h)));
  out.resize(m, new_h);
  if (new_h == 0) return true;

  std::vector<std::uint32_t> columns(m);
  for (std::uint32_t x = 0; x < m; ++x) {
    auto c = static_cast<std::uint32_t>(static_cast<float>(x) * static_cast<float>(w) / static_cast<float>(m));
    columns[x] = c < w ? c : w - 1;
  }
  for (std::uint32_t y = 0; y < new_h; ++y) {
    auto r = static_cast<std::uint32_t>(static_cast<float>(y) * static_cast<float>(h) / static_cast<float>(new_h));
    if (r >= h) r = h - 1;
    const std::uint8_t* in = src.row(r);
    std::uint8_t* o = out.row(y);
    for (std::uint32_t x = 0; x < m; ++x) std::memcpy(o + x * 4, in + columns[x] * 4, 4);
  }
  return true;
}

Result<void> crop_to_even(RgbaImage& picture) {
  if (picture.width < 2 || picture.height < 2) return err("frame too small");
  const std::uint32_t w = picture.width & ~1u;
  const std::uint32_t h = picture.height & ~1u;
  if (w != picture.width) {
    // Rows move towards the front only, so copying in order is safe.
    for (std::uint32_t y = 1; y < h; ++y) {
      std::memmove(picture.pixels.data() + static_cast<std::size_t>(y) * w * 4, picture.row(y),
                   static_cast<std::size_t>(w) * 4);
    }
  }
  picture.resize(w, h);
  return {};
}

}  // namespace quorvel
