// The capture thread: grab, scale, trim, encode, store, announce.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/encoded_frame.h"
#include "capture/frame_pacer.h"
#include "capture/h264_encoder.h"
#include "capture/host_frame.h"
#include "common/guarded.h"
#include "common/result.h"
#include "common/rgba_image.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace quorvel {

struct AppState;

// The seven AppState cells a capture thread holds on to.
struct CaptureCells {
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<std::uint8_t>> quality_level;
  std::shared_ptr<Guarded<std::optional<std::string>>> capture_window_title;
  std::shared_ptr<std::atomic<bool>> jpeg_only;
  std::shared_ptr<std::atomic<bool>> keyframe_requested;
  std::shared_ptr<std::atomic<std::uint64_t>> frame_seq;
  std::shared_ptr<Guarded<std::optional<HostFrame>>> latest_frame;
};

CaptureCells capture_cells(AppState& state);

using CapturerFactory = std::function<Result<std::unique_ptr<platform::ScreenCapturer>>()>;

// The first monitor the system lists, whole.
Result<void> capture_monitor_frame(platform::ScreenCapturer& capturer, RgbaImage& out);
// The first top-level window whose UTF-8 title starts with `target`.
Result<void> capture_window_frame(platform::ScreenCapturer& capturer, const std::string& target, RgbaImage& out);

// Numbers the frame, stores it in latest_frame (replacing an unread one) and
// emits "host-frame-ready".
void publish_frame(const CaptureCells& cells, shell::AppHandle& app, EncodedFrame frame, std::uint32_t width,
                   std::uint32_t height);

// What one capture thread keeps from turn to turn: the capturer, the pacing,
// the H.264 encoder, the frame count and the picture buffers.
class CaptureSession {
 public:
  CaptureSession(shell::AppHandle& app, CaptureCells cells, CapturerFactory make_capturer, PaceClock clock);

  // One turn: false (and nothing done) when `running` is clear or `stop` is
  // set; otherwise the frame is stored and announced, or "capture-error" emitted.
  bool turn(const std::atomic<bool>& stop);

  const H264Encoder& encoder() const { return encoder_; }
  std::uint32_t frame_index() const { return frame_index_; }

 private:
  Result<void> capture_and_publish();
  Result<void> capture(const std::optional<std::string>& title);

  shell::AppHandle& app_;
  CaptureCells cells_;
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
void capture_loop(shell::AppHandle& app, CaptureCells cells, std::shared_ptr<const std::atomic<bool>> stop,
                  CapturerFactory make_capturer = platform::make_screen_capturer);

// Starts capture_loop on a plain detached thread.
void start_capture_thread(shell::AppHandle& app, CaptureCells cells, std::shared_ptr<const std::atomic<bool>> stop,
                          CapturerFactory make_capturer = platform::make_screen_capturer);

// Capture threads started and not yet ended, in this process.
int live_capture_threads();

}  // namespace quorvel
