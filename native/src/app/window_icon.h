// The default window icon: the executable's icon resource 32512 at the
// system's standard icon size, as an RGBA picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/rgba_image.h"

namespace quorvel {

inline constexpr int APP_ICON_RESOURCE = 32512;

// The standard icon side the system reports, 32 when it reports 0 or less.
int icon_side(int reported);

// An icon whose colour bitmap carries no alpha at all takes it from its mask:
// 255 where the mask pixel's first byte is 0, else 0. `mask` holds 4 bytes per
// pixel in the picture's order.
void take_alpha_from_mask(RgbaImage& colour, std::span<const std::uint8_t> mask);

// Absent when the program has no such icon (nothing is reported).
std::optional<RgbaImage> load_default_window_icon();

}  // namespace quorvel
