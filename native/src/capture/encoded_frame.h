// What an encoder hands back for one picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

struct EncodedFrame {
  std::string codec;  // "h264" or "jpeg"
  std::vector<std::uint8_t> data;
  bool keyframe = false;
};

}  // namespace quorvel
