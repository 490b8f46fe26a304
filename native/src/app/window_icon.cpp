/*
 * Builds the default window icon from the platform's app icon at the reported standard size, using
 * 32 for a side reported as 0 or less. A colour bitmap with no alpha of its own takes its alpha
 * from the mask.
 */
#include "app/window_icon.h"

#include "platform/platform.h"

namespace quorvel {

int icon_side(int reported) { return reported > 0 ? reported : 32; }

void take_alpha_from_mask(RgbaImage& colour, std::span<const std::uint8_t> mask) {
  const std::size_t pixels = colour.pixels.size() / 4;
  // One pixel with any alpha means the bitmap has its own, so the mask is left unused.
  for (std::size_t i = 0; i < pixels; ++i)
    if (colour.pixels[i * 4 + 3] != 0) return;
  for (std::size_t i = 0; i < pixels && i * 4 < mask.size(); ++i) colour.pixels[i * 4 + 3] = mask[i * 4] == 0 ? 255 : 0;
}

std::optional<RgbaImage> load_default_window_icon() {
  platform::ScreenSize reported = platform::standard_icon_size();
  auto bitmaps = platform::load_app_icon(APP_ICON_RESOURCE, icon_side(reported.width), icon_side(reported.height));
  if (!bitmaps) return std::nullopt;
  take_alpha_from_mask(bitmaps->colour, bitmaps->mask);
  return std::move(bitmaps->colour);
}

}  // namespace quorvel
