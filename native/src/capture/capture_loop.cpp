#include "capture/capture_loop.h"

#include <thread>

#include "app/app_state.h"
#include "capture/capture_preset.h"
#include "capture/frame_json.h"
#include "capture/jpeg_encoder.h"
#include "capture/scaling.h"
#include "common/json_util.h"
#include "input/mouse.h"

namespace quorvel {
namespace {

std::atomic<int> g_live_threads{0};

// Error texts can carry system words of any encoding: never let that throw.
std::string json_string(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

CaptureCells capture_cells(AppState& s) {
  return CaptureCells{s.running,   s.quality_level,      s.capture_window_title, s.jpeg_only,
                      s.keyframe_requested, s.frame_seq, s.latest_frame};
}

Result<void> capture_monitor_frame(platform::ScreenCapturer& capturer, RgbaImage& out) {
  auto monitors = capturer.monitors();
  if (!monitors) return err("monitor list failed: " + monitors.error());
  if (monitors.value().empty()) return err("no monitor found");
  const platform::MonitorInfo& m = monitors.value().front();
  if (auto r = capturer.capture_rect(m.x, m.y, m.width, m.height, out); !r) return err("capture failed: " + r.error());
  return {};
}

Result<void> capture_window_frame(platform::ScreenCapturer& capturer, const std::string& target, RgbaImage& out) {
  auto windows = capturer.windows();
  if (!windows) return err("window list failed: " + windows.error());
  for (const auto& w : windows.value()) {
    if (w.title.starts_with(target)) {
      if (auto r = capturer.capture_window(w.id, out); !r) return err("window capture failed: " + r.error());
      return {};
    }
  }
  return err("restricted window not found (" + target + ")");
}

void publish_frame(const CaptureCells& cells, shell::AppHandle& app, EncodedFrame frame, std::uint32_t width,
                   std::uint32_t height) {
  HostFrame host{std::move(frame.codec), std::move(frame.data), cells.frame_seq->fetch_add(1) + 1, width, height,
                 frame.keyframe};
  // The event carries no picture data: write it before the frame moves into the cell.
  const std::string payload = host_frame_ready_json(host);
  cells.latest_frame->set(std::move(host));
  app.emit("host-frame-ready", payload);
}

CaptureSession::CaptureSession(shell::AppHandle& app, CaptureCells cells, CapturerFactory make_capturer,
                               PaceClock clock)
    : app_(app), cells_(std::move(cells)), make_capturer_(std::move(make_capturer)), pacer_(std::move(clock)) {}

bool CaptureSession::turn(const std::atomic<bool>& stop) {
  if (!cells_.running->load() || stop.load()) return false;
  if (auto r = capture_and_publish(); !r) app_.emit("capture-error", json_string(r.error()));
  return true;
}

Result<void> CaptureSession::capture_and_publish() {
  const std::uint8_t level = cells_.quality_level->load();
  if (level != last_level_) {
    encoder_.drop_encoder();
    last_level_ = level;
  }
  const CapturePreset preset = select_capture_preset(level);
  pacer_.pace_frame(preset.frame_interval());

  const std::optional<std::string> title = cells_.capture_window_title->get();
  const bool jpeg_only = cells_.jpeg_only->load();
  const bool keyframe_request = cells_.keyframe_requested->exchange(false);

  if (auto captured = capture(title); !captured) return captured;
  // Input addresses what the viewer sees: the window while it is captured.
  POINTER_AREA.store(title ? input::pack_area({captured_.left, captured_.top, static_cast<std::int32_t>(captured_.width),
                                               static_cast<std::int32_t>(captured_.height)})
                           : 0,
                     std::memory_order_relaxed);
  RgbaImage* picture = &captured_;
  if (downscale_to_width(captured_, preset.max_width, scaled_)) picture = &scaled_;
  if (auto cropped = crop_to_even(*picture); !cropped) return cropped;

  std::optional<EncodedFrame> frame;
  if (!jpeg_only) frame = encoder_.encode_h264_frame(*picture, preset, keyframe_request, frame_index_);
  if (!frame) {
    auto jpeg = encode_jpeg_frame(*picture, preset.jpeg_quality);
    if (!jpeg) return err(jpeg.error());
    frame = std::move(jpeg).value();
  }
  ++frame_index_;
  // The target changed while this picture was made: it shows the old one
  // (the whole screen, perhaps, where a window is now meant).
  if (cells_.capture_window_title->get() != title) return {};
  publish_frame(cells_, app_, std::move(*frame), picture->width, picture->height);
  return {};
}

Result<void> CaptureSession::capture(const std::optional<std::string>& title) {
  if (!capturer_) {
    auto made = make_capturer_();
    if (!made) return err((title ? "window list failed: " : "monitor list failed: ") + made.error());
    capturer_ = std::move(made).value();
  }
  return title ? capture_window_frame(*capturer_, *title, captured_) : capture_monitor_frame(*capturer_, captured_);
}

void capture_loop(shell::AppHandle& app, CaptureCells cells, std::shared_ptr<const std::atomic<bool>> stop,
                  CapturerFactory make_capturer) {
  CaptureSession session(app, std::move(cells), std::move(make_capturer), PaceClock::system());
  while (session.turn(*stop)) {
  }
}

void start_capture_thread(shell::AppHandle& app, CaptureCells cells, std::shared_ptr<const std::atomic<bool>> stop,
                          CapturerFactory make_capturer) {
  g_live_threads.fetch_add(1);
  std::thread([&app, cells = std::move(cells), stop = std::move(stop), make = std::move(make_capturer)]() mutable {
    capture_loop(app, std::move(cells), std::move(stop), std::move(make));
    g_live_threads.fetch_sub(1);
  }).detach();
}

int live_capture_threads() { return g_live_threads.load(); }

}  // namespace quorvel
