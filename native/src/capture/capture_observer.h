// What a capture thread tells whoever runs it. The thread never knows who
// takes its frames: the host commands announce them to the page.
#pragma once

#include <optional>
#include <string>

#include "capture/host_frame.h"

namespace quorvel {

// Called on the capture thread, one call at a time.
class CaptureObserver {
 public:
  virtual ~CaptureObserver() = default;
  // A frame now waits in latest_frame. `frame` describes it (codec, seq,
  // size, key frame); its data stays in the cell, so `frame.data` is empty.
  virtual void on_frame(const HostFrame& frame) = 0;
  // A turn failed. The text may carry system words of any encoding.
  virtual void on_capture_error(const std::string& message) = 0;
};

}  // namespace quorvel
