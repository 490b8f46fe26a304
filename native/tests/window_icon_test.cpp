/*
 * Tests two window icon helpers: take_alpha_from_mask sets alpha from a mask only when the image
 * has no alpha of its own, and icon_side keeps a positive size but turns zero or a negative one
 * into 32.
 */
#include "app/window_icon.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

// Builds a 2 by 1 RGBA image whose two alphas are given.
RgbaImage two_pixels(std::uint8_t alpha0, std::uint8_t alpha1) {
  RgbaImage image;
  image.resize(2, 1);
  image.pixels = {10, 20, 30, alpha0, 40, 50, 60, alpha1};
  return image;
}

TEST(WindowIcon, AlphaFromTheMaskOnlyWhenTheColoursHaveNone) {
  // A mask pixel of 0,0,0 gives alpha 255 and one of 255,255,255 gives 0.
  const std::vector<std::uint8_t> mask = {0, 0, 0, 0, 255, 255, 255, 0};  // first opaque, second transparent
  RgbaImage none = two_pixels(0, 0);
  take_alpha_from_mask(none, mask);
  EXPECT_EQ(none.pixels, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 0}));
  // Any alpha in the colours is kept as it is.
  RgbaImage some = two_pixels(0, 7);
  take_alpha_from_mask(some, mask);
  EXPECT_EQ(some.pixels, two_pixels(0, 7).pixels);
}

TEST(WindowIcon, StandardSideFallsBackTo32) {
  EXPECT_EQ(icon_side(48), 48);
  EXPECT_EQ(icon_side(0), 32);
  EXPECT_EQ(icon_side(-5), 32);
}

}  // namespace
}  // namespace quorvel
