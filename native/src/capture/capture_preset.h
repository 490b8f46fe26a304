// Frame rate, width, bit rate and JPEG quality of each capture quality.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace quorvel {

enum class CaptureQuality : std::uint8_t { Fast = 0, Balanced = 1, Sharp = 2 };

// "fast", "balanced" or "sharp".
std::string_view capture_quality_name(CaptureQuality q);

struct CapturePreset {
  CaptureQuality quality;
  std::uint32_t fps;
  std::uint32_t max_width;
  std::uint32_t target_bitrate;  // bit/s, H.264
  int jpeg_quality;              // 1..100

  // 1000 / fps in whole milliseconds, rounded down.
  std::chrono::milliseconds frame_interval() const { return std::chrono::milliseconds(1000 / fps); }
};

// 0 is Fast, 2 is Sharp, every other value Balanced.
CapturePreset select_capture_preset(std::uint8_t quality_level);

}  // namespace quorvel
