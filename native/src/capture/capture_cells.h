// The cells a capture thread shares with the commands that steer it. The
// program's AppState holds one set; a capture thread holds on to it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "capture/host_frame.h"
#include "common/guarded.h"

namespace quorvel {

struct CaptureCells {
  std::atomic<bool> running{false};
  std::atomic<std::uint8_t> quality_level{0};  // a CaptureQuality
  // The system's id of the window to capture (the restricted-site window the
  // shell opened); none for the whole monitor.
  Guarded<std::optional<std::uint64_t>> capture_window;
  std::atomic<bool> jpeg_only{false};
  std::atomic<bool> keyframe_requested{false};
  // The seq of the last frame published; keeps counting across stops.
  std::atomic<std::uint64_t> frame_seq{0};
  // The newest frame nobody has taken yet.
  Guarded<std::optional<HostFrame>> latest_frame;
};

}  // namespace quorvel
