// The capture thread: grab, scale, trim, encode, store, announce. It reports
// to a CaptureObserver; the host commands (app/commands/host.cpp) turn its
// reports into the page's events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_cells.h"
#include "capture/capture_observer.h"
#include "capture/encoded_frame.h"
#include "capture/frame_pacer.h"
#include "capture/h264_encoder.h"
#include "common/result.h"
#include "common/rgba_image.h"
#include "platform/platform.h"

namespace quorvel {

using CapturerFactory = std::function<Result<std::unique_ptr<platform::ScreenCapturer>>()>;

// The first monitor the system lists, whole.
Result<void> capture_monitor_frame(platform::ScreenCapturer& capturer, RgbaImage& out);
// The window `id`: "restricted window not found ({id})" once it is gone,
// "restricted window not viewable ({id})" while it is minimised.
Result<void> capture_window_frame(platform::ScreenCapturer& capturer, std::uint64_t id, RgbaImage& out);

// Numbers the frame, stores it in latest_frame (replacing an unread one) and
// tells the observer.
void publish_frame(CaptureCells& cells, CaptureObserver& observer, EncodedFrame frame, std::uint32_t width,
                   std::uint32_t height);

// What one capture thread keeps from turn to turn: the capturer, the pacing,
// the H.264 encoder, the frame count and the picture buffers.
class CaptureSession {
 public:
  CaptureSession(CaptureObserver& observer, std::shared_ptr<CaptureCells> cells, CapturerFactory make_capturer,
                 PaceClock clock);

  // One turn: false (and nothing done) when `running` is clear or `stop` is
  // set; otherwise the frame is stored and announced, or the error reported.
  bool turn(const std::atomic<bool>& stop);

  const H264Encoder& encoder() const { return encoder_; }
  std::uint32_t frame_index() const { return frame_index_; }

 private:
  Result<void> capture_and_publish();
  Result<void> capture(const std::optional<std::uint64_t>& window);

  CaptureObserver& observer_;
  std::shared_ptr<CaptureCells> cells_;
  CapturerFactory make_capturer_;
  std::unique_ptr<platform::ScreenCapturer> capturer_;
  FramePacer pacer_;
  std::optional<std::uint8_t> last_level_;
  std::uint32_t frame_index_ = 0;
  H264Encoder encoder_;
  RgbaImage captured_;
  RgbaImage scaled_;
};

// The thread body. Each turn starts by testing `running` and the thread's own
// `stop` signal: a new thread started after a quick stop and start does not
// run beside the old one, which ends at its next turn.
void capture_loop(CaptureObserver& observer, std::shared_ptr<CaptureCells> cells,
                  std::shared_ptr<const std::atomic<bool>> stop,
                  CapturerFactory make_capturer = platform::make_screen_capturer);

// Starts capture_loop on a plain detached thread, which holds on to the
// observer and the cells until it ends. Fails with "could not start the
// capture thread: " and the system's text when no thread can be made.
Result<void> start_capture_thread(std::shared_ptr<CaptureObserver> observer, std::shared_ptr<CaptureCells> cells,
                                  std::shared_ptr<const std::atomic<bool>> stop,
                                  CapturerFactory make_capturer = platform::make_screen_capturer);

// Capture threads started and not yet ended, in this process.
int live_capture_threads();

}  // namespace quorvel
