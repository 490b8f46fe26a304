// One encoded screen frame, handed from the capture thread to the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

struct HostFrame {
  std::string codec;               // "h264" or "jpeg"
  std::vector<std::uint8_t> data;  // one Annex-B access unit, or one whole JPEG file
  std::uint64_t seq = 0;
  std::uint32_t width = 0;  // even
  std::uint32_t height = 0;  // even
  bool keyframe = false;
};

}  // namespace quorvel
