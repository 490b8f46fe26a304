// Whole-picture JPEG: baseline JFIF, 4:4:4, the standard tables scaled by quality.
#pragma once

#include "capture/encoded_frame.h"
#include "common/result.h"
#include "common/rgba_image.h"

namespace quorvel {

// A "jpeg" frame with keyframe set, or "jpeg encode failed: ..." with the
// encoder's message.
Result<EncodedFrame> encode_jpeg_frame(const RgbaImage& picture, int quality);

}  // namespace quorvel
