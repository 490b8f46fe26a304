#include "app/commands/host.h"

#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/commands/frame_json.h"
#include "app/commands/restricted_site.h"
#include "app/startup.h"
#include "capture/capture_loop.h"
#include "capture/capture_preset.h"
#include "input/keys.h"
#include "input/mouse.h"
#include "input/pointer_worker.h"
#include "platform/platform.h"

namespace quorvel::commands {
namespace {

// Length of the Unicode white-space character that starts `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (s.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  if (s.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  const auto b2 = static_cast<unsigned char>(s[2]);
  const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (static_cast<char32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
  if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
  const bool space = c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                     c == 0x205F || c == 0x3000;
  return space ? 3 : 0;
}

// Length of the Unicode white-space character that ends `s`, or 0.
std::size_t white_space_before_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (white_space_at(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  while (std::size_t n = white_space_at(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_before_end(s)) s.remove_suffix(n);
  return s;
}

class HostCaptureObserver : public CaptureObserver {
 public:
  explicit HostCaptureObserver(std::shared_ptr<Guarded<shell::AppHandle*>> shell) : shell_(std::move(shell)) {}

  void on_frame(const HostFrame& frame) override { emit("host-frame-ready", host_frame_ready_json(frame)); }

  void on_capture_error(const std::string& message) override {
    // Error texts can carry system words of any encoding: never let that throw.
    emit("capture-error", Json(message).dump(-1, ' ', false, Json::error_handler_t::replace));
  }

 private:
  // Under the lock, so the exit cannot let the shell go halfway through.
  void emit(const std::string& event, const std::string& payload_json) {
    auto shell = shell_->lock();
    if (*shell != nullptr) (*shell)->emit(event, payload_json);
  }

  std::shared_ptr<Guarded<shell::AppHandle*>> shell_;
};

}  // namespace

std::shared_ptr<CaptureObserver> host_capture_observer(AppState& state, shell::AppHandle& app) {
  state.capture_shell->set(&app);
  return std::make_shared<HostCaptureObserver>(state.capture_shell);
}

std::uint8_t capture_quality_from_word(const std::string& word) {
  std::string w(trim_white_space(word));
  for (char& c : w) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (w == "2" || w == "high" || w == "best" || w == "sharp") return static_cast<std::uint8_t>(CaptureQuality::Sharp);
  if (w == "1" || w == "medium" || w == "balanced") return static_cast<std::uint8_t>(CaptureQuality::Balanced);
  return static_cast<std::uint8_t>(CaptureQuality::Fast);
}

Result<Json> start_host(AppState& state, shell::AppHandle& app) {
  std::lock_guard<std::mutex> host(state.host_lock);
  // The exit has let go of the shell and stopped what ran: nothing would stop
  // a capture thread started now, and the shell goes next.
  if (state.host_exiting) return err("capture failed: the program is quitting");
  auto worker = input::start_pointer_worker(state.input);
  if (!worker) return err("capture failed: " + worker.error());
  if (!state.capture->running.exchange(true)) {
    // The previous thread, if it has not ended yet, keeps its own signal.
    state.capture_stop->store(true);
    state.capture_stop = std::make_shared<std::atomic<bool>>(false);
    if (auto started = start_capture_thread(host_capture_observer(state, app), state.capture, state.capture_stop);
        !started) {
      // Nothing of this call stays: capture stopped, and the worker it started goes again.
      state.capture->running.store(false);
      if (worker.value()) input::stop_pointer_worker(*state.input);
      return err("capture failed: " + started.error());
    }
  }
  return Json(nullptr);
}

Result<Json> stop_host(AppState& state, shell::AppHandle& app) {
  {
    std::lock_guard<std::mutex> host(state.host_lock);
    CaptureCells& cells = *state.capture;
    cells.running.store(false);
    state.capture_stop->store(true);
    cells.capture_window.set(std::nullopt);
    cells.jpeg_only.store(false);
    cells.quality_level.store(static_cast<std::uint8_t>(CaptureQuality::Fast));
    cells.keyframe_requested.store(false);
    cells.latest_frame.set(std::nullopt);
  }
  input::stop_pointer_worker(*state.input);
  input::release_held_keys(*state.input);
  input::release_held_buttons(*state.input);
  close_restricted_site_window(app);
  return Json(nullptr);
}

void stop_host_at_exit(AppState& state, std::chrono::milliseconds wait) {
  {
    std::lock_guard<std::mutex> host(state.host_lock);
    state.host_exiting = true;
    state.capture->running.store(false);
    state.capture_stop->store(true);
  }
  // Waits for an announcement under way; none follows, whatever the timing.
  state.capture_shell->set(nullptr);
  input::stop_pointer_worker(*state.input);
  input::release_held_keys(*state.input);
  input::release_held_buttons(*state.input);
  // A turn ends within one frame's capture and encoding; one that hangs (a
  // stuck X server) is left behind, as it reaches nothing any more.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (live_capture_threads() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Result<Json> set_capture_jpeg_only(AppState& state, bool enabled) {
  std::lock_guard<std::mutex> host(state.host_lock);
  state.capture->jpeg_only.store(enabled);
  return Json(nullptr);
}

Result<Json> set_capture_quality(AppState& state, const std::string& level) {
  std::lock_guard<std::mutex> host(state.host_lock);
  const std::uint8_t q = capture_quality_from_word(level);
  state.capture->quality_level.store(q);
  return Json(std::string(capture_quality_name(static_cast<CaptureQuality>(q))));
}

Result<std::string> take_host_frame(AppState& state) {
  std::optional<HostFrame> frame;
  {
    std::lock_guard<std::mutex> host(state.host_lock);
    auto cell = state.capture->latest_frame.lock();
    frame = std::exchange(*cell, std::nullopt);
  }
  if (!frame) return std::string("null");
  return host_frame_answer_json(*frame);
}

Result<Json> request_host_keyframe(AppState& state) {
  std::lock_guard<std::mutex> host(state.host_lock);
  state.capture->keyframe_requested.store(true);
  return Json(nullptr);
}

Result<Json> get_screen_size() {
  const platform::ScreenSize size = platform::primary_screen_size();
  return Json::array({std::max(size.width, 1), std::max(size.height, 1)});
}

Result<Json> set_host_cursor_hidden(bool /*hidden*/) { return Json(nullptr); }

Result<Json> is_headless_host() { return Json(quorvel::is_headless_host()); }

}  // namespace quorvel::commands
