/*
 * Maps a quality level to a fixed preset and a quality to its name; Balanced at 28 fps, for one,
 * gives frame_interval 1000 / 28 = 35 ms.
 */
#include "capture/capture_preset.h"

namespace quorvel {

std::string_view capture_quality_name(CaptureQuality q) {
  switch (q) {
    case CaptureQuality::Fast:
      return "fast";
    case CaptureQuality::Balanced:
      return "balanced";
    case CaptureQuality::Sharp:
      return "sharp";
  }
  // Reached only for a value outside the three enumerators.
  return "balanced";
}

CapturePreset select_capture_preset(std::uint8_t quality_level) {
  switch (quality_level) {
    case 0:
      return {CaptureQuality::Fast, 30, 1280, 1'800'000, 62};
    case 2:
      return {CaptureQuality::Sharp, 24, 1920, 3'200'000, 85};
    default:
      return {CaptureQuality::Balanced, 28, 1600, 2'600'000, 75};
  }
}

}  // namespace quorvel
