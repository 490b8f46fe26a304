/*
 * Runs screen capture on a detached thread: capture_loop repeats CaptureSession::turn, which
 * paces, grabs the first monitor or the chosen window, scales, trims, encodes as H.264 or else
 * JPEG, and publishes. All steering comes through the shared CaptureCells, read at each turn, and
 * frames leave only through latest_frame and the observer. A failed turn is reported and the loop
 * goes on until running clears or the thread's stop flag is set.
 */
#include "capture/capture_loop.h"

#include "capture/capture_preset.h"
#include "capture/jpeg_encoder.h"
#include "capture/scaling.h"
#include "common/detached_thread.h"
#include "common/text.h"

namespace quorvel {
namespace {

// Raised before the thread is started and lowered when it ends or fails to start, so
// live_capture_threads counts a thread from before it can run.
std::atomic<int> g_live_threads{0};

}  // namespace

Result<void> capture_monitor_frame(platform::ScreenCapturer& capturer, RgbaImage& out) {
  auto monitors = capturer.monitors();
  if (!monitors) return err("monitor list failed: " + monitors.error());
  if (monitors.value().empty()) return err("no monitor found");
  const platform::MonitorInfo& m = monitors.value().front();
  if (auto r = capturer.capture_rect(m.x, m.y, m.width, m.height, out); !r) return err("capture failed: " + r.error());
  return {};
}

Result<void> capture_window_frame(platform::ScreenCapturer& capturer, std::uint64_t id, RgbaImage& out) {
  // The state is checked first, so a gone or minimised window gives its own error and no capture
  // is attempted.
  switch (capturer.window_state(id)) {
    case platform::WindowState::gone:
      return err("restricted window not found (" + window_id_text(id) + ")");
    case platform::WindowState::hidden:
      return err("restricted window not viewable (" + window_id_text(id) + ")");
    case platform::WindowState::shown:
      break;
  }
  if (auto r = capturer.capture_window(id, out); !r) return err("window capture failed: " + r.error());
  return {};
}

void publish_frame(CaptureCells& cells, CaptureObserver& observer, EncodedFrame frame, std::uint32_t width,
                   std::uint32_t height) {
  // fetch_add returns the old count, so with frame_seq at 0 the first frame gets seq 1 and the
  // cell then holds 1.
  HostFrame host{std::move(frame.codec), std::move(frame.data), cells.frame_seq.fetch_add(1) + 1, width, height,
                 frame.keyframe};
  // The description carries no picture data: take it before the frame moves into the cell.
  const HostFrame described{host.codec, {}, host.seq, host.width, host.height, host.keyframe};
  cells.latest_frame.set(std::move(host));
  observer.on_frame(described);
}

CaptureSession::CaptureSession(CaptureObserver& observer, std::shared_ptr<CaptureCells> cells,
                               CapturerFactory make_capturer, PaceClock clock)
    : observer_(observer),
      cells_(std::move(cells)),
      make_capturer_(std::move(make_capturer)),
      pacer_(std::move(clock)) {}

bool CaptureSession::turn(const std::atomic<bool>& stop) {
  if (!cells_->running.load() || stop.load()) return false;
  // An error does not end the loop: the next turn tries again.
  if (auto r = capture_and_publish(); !r) observer_.on_capture_error(r.error());
  return true;
}

Result<void> CaptureSession::capture_and_publish() {
  const std::uint8_t level = cells_->quality_level.load();
  // last_level_ starts empty, so the first turn always drops, a no-op without an encoder. Later a
  // level change discards the encoder so it is rebuilt with the new preset's bitrate and rate.
  if (level != last_level_) {
    encoder_.drop_encoder();
    last_level_ = level;
  }
  const CapturePreset preset = select_capture_preset(level);
  pacer_.pace_frame(preset.frame_interval());

  const std::optional<std::uint64_t> window = cells_->capture_window.get();
  const bool jpeg_only = cells_->jpeg_only.load();
  // exchange clears the request as it reads it, so each request is seen by one turn only.
  const bool keyframe_request = cells_->keyframe_requested.exchange(false);

  if (auto captured = capture(window); !captured) return captured;
  RgbaImage* picture = &captured_;
  // When downscale_to_width reports true, the picture in scaled_ is used; otherwise the capture
  // itself.
  if (downscale_to_width(captured_, preset.max_width, scaled_)) picture = &scaled_;
  if (auto cropped = crop_to_even(*picture); !cropped) return cropped;

  std::optional<EncodedFrame> frame;
  if (!jpeg_only) frame = encoder_.encode_h264_frame(*picture, preset, keyframe_request, frame_index_);
  // Both jpeg_only and an empty H.264 result lead to JPEG at the preset's quality.
  if (!frame) {
    auto jpeg = encode_jpeg_frame(*picture, preset.jpeg_quality);
    if (!jpeg) return err(jpeg.error());
    frame = std::move(jpeg).value();
  }
  // The count also advances for JPEG frames and for frames dropped just below, so the forced
  // key-frame period counts encoded pictures.
  ++frame_index_;
  // The target changed while this picture was made: it shows the old one
  // (the whole screen, perhaps, where a window is now meant).
  if (cells_->capture_window.get() != window) return {};
  publish_frame(*cells_, observer_, std::move(*frame), picture->width, picture->height);
  return {};
}

Result<void> CaptureSession::capture(const std::optional<std::uint64_t>& window) {
  // The capturer is made on first use and kept; when making it fails, the next turn tries again.
  if (!capturer_) {
    auto made = make_capturer_();
    if (!made) return err((window ? "window list failed: " : "monitor list failed: ") + made.error());
    capturer_ = std::move(made).value();
  }
  return window ? capture_window_frame(*capturer_, *window, captured_) : capture_monitor_frame(*capturer_, captured_);
}

void capture_loop(CaptureObserver& observer, std::shared_ptr<CaptureCells> cells,
                  std::shared_ptr<const std::atomic<bool>> stop, CapturerFactory make_capturer) {
  CaptureSession session(observer, std::move(cells), std::move(make_capturer), PaceClock::system());
  while (session.turn(*stop)) {
  }
}

Result<void> start_capture_thread(std::shared_ptr<CaptureObserver> observer, std::shared_ptr<CaptureCells> cells,
                                  std::shared_ptr<const std::atomic<bool>> stop, CapturerFactory make_capturer) {
  g_live_threads.fetch_add(1);
  auto started = start_detached_thread([observer = std::move(observer), cells = std::move(cells),
                                        stop = std::move(stop), make = std::move(make_capturer)]() mutable {
    capture_loop(*observer, std::move(cells), std::move(stop), std::move(make));
    // Before the count drops: whoever waits for it may free what the observer reaches.
    observer.reset();
    g_live_threads.fetch_sub(1);
  });
  if (!started) {
    g_live_threads.fetch_sub(1);
    return err("could not start the capture thread: " + started.error());
  }
  return {};
}

int live_capture_threads() { return g_live_threads.load(); }

}  // namespace quorvel
