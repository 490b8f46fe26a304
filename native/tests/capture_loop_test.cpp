// Capture turns driven one at a time with a scripted capturer and a clock that
// never waits: what each turn stores, announces and reports to its observer.
// (The page events the host makes of the reports: host_commands_test.cpp.)
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "capture/capture_loop.h"

namespace quorvel {
namespace {

struct Script {
  std::string monitors_error;
  bool no_monitors = false;
  std::string capture_error;
  std::map<std::uint64_t, platform::WindowState> windows;  // the rest are gone
  std::string window_capture_error;
  std::uint32_t width = 320;
  std::uint32_t height = 240;
  std::uint64_t captured_window = 0;
  std::int32_t window_left = 0;  // where the captured window lies
  std::int32_t window_top = 0;
  int turns = 0;
  std::function<void()> while_capturing;  // runs inside each capture
  bool noise = false;  // a new random picture each turn: more than the bit rate allows
};

class ScriptedCapturer : public platform::ScreenCapturer {
 public:
  explicit ScriptedCapturer(Script& s) : s_(s) {}
  Result<std::vector<platform::MonitorInfo>> monitors() override {
    if (!s_.monitors_error.empty()) return err(s_.monitors_error);
    if (s_.no_monitors) return std::vector<platform::MonitorInfo>{};
    return std::vector<platform::MonitorInfo>{{0, 0, static_cast<int>(s_.width), static_cast<int>(s_.height)}};
  }
  Result<void> capture_rect(int, int, int w, int h, RgbaImage& out) override {
    if (!s_.capture_error.empty()) return err(s_.capture_error);
    if (s_.while_capturing) s_.while_capturing();
    fill(out, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    return {};
  }
  platform::WindowState window_state(std::uint64_t id) override {
    auto it = s_.windows.find(id);
    return it == s_.windows.end() ? platform::WindowState::gone : it->second;
  }
  Result<void> capture_window(std::uint64_t id, RgbaImage& out) override {
    if (!s_.window_capture_error.empty()) return err(s_.window_capture_error);
    // As the system's: only a window that is shown has a picture.
    if (window_state(id) != platform::WindowState::shown) return err("window is not viewable");
    s_.captured_window = id;
    fill(out, s_.width, s_.height);
    out.left = s_.window_left;
    out.top = s_.window_top;
    return {};
  }

 private:
  void fill(RgbaImage& out, std::uint32_t w, std::uint32_t h) {
    out.resize(w, h);
    ++s_.turns;
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
      out.pixels[i] = static_cast<std::uint8_t>(s_.noise ? rng_() : i * 7 + s_.turns);
    }
  }
  Script& s_;
  std::mt19937 rng_{42};
};

// What the observer heard, in order: "frame" with the frame's description or
// "error" with the text.
struct Report {
  std::string kind;
  std::string text;
  HostFrame frame;
};

// Keeps every report; as the real observer, it must not find picture data.
class RecordingObserver : public CaptureObserver {
 public:
  void on_frame(const HostFrame& frame) override {
    EXPECT_TRUE(frame.data.empty());
    reports.push_back({"frame", {}, frame});
  }
  void on_capture_error(const std::string& message) override { reports.push_back({"error", message, {}}); }
  // The reports since the last call.
  std::vector<Report> take_events() { return std::exchange(reports, {}); }

  std::vector<Report> reports;
};

class CaptureTurnsTest : public ::testing::Test {
 protected:
  CaptureTurnsTest()
      : session(observer, cells, [this] { return make(); },
                PaceClock{[] { return std::chrono::steady_clock::time_point{}; }, [](auto) {}}) {
    cells->running.store(true);
  }

  Result<std::unique_ptr<platform::ScreenCapturer>> make() {
    if (!factory_error.empty()) return err(factory_error);
    return std::unique_ptr<platform::ScreenCapturer>(std::make_unique<ScriptedCapturer>(script));
  }

  // One turn; the frames and errors it reported.
  std::vector<Report> turn() {
    EXPECT_TRUE(session.turn(no_stop));
    return observer.take_events();
  }
  std::optional<HostFrame> frame() { return cells->latest_frame.get(); }

  void expect_error_turn(const std::string& text) {
    const auto before_seq = cells->frame_seq.load();
    const auto before_index = session.frame_index();
    cells->latest_frame.set(std::nullopt);
    const auto events = turn();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "error");
    EXPECT_EQ(events[0].text, text);
    EXPECT_FALSE(frame().has_value());
    EXPECT_EQ(cells->frame_seq.load(), before_seq);
    EXPECT_EQ(session.frame_index(), before_index);
  }

  RecordingObserver observer;
  std::shared_ptr<CaptureCells> cells = std::make_shared<CaptureCells>();
  Script script;
  std::string factory_error;
  std::atomic<bool> no_stop{false};
  CaptureSession session;
};

TEST_F(CaptureTurnsTest, EachTurnStoresAndAnnouncesOneFrame) {
  script.width = 1921;  // Fast: scaled to 1280 wide, then trimmed to even
  script.height = 1081;
  auto events = turn();
  ASSERT_EQ(events.size(), 1u);
  auto f = frame();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->codec, "h264");
  EXPECT_TRUE(f->keyframe);
  EXPECT_EQ(f->seq, 1u);
  EXPECT_EQ(f->width, 1280u);
  EXPECT_EQ(f->height, 720u);
  EXPECT_EQ(events[0].kind, "frame");
  // The description of the stored frame (the page's event: host_commands_test.cpp).
  EXPECT_EQ(events[0].frame.codec, "h264");
  EXPECT_TRUE(events[0].frame.keyframe);
  EXPECT_EQ(events[0].frame.seq, 1u);
  EXPECT_EQ(events[0].frame.width, 1280u);
  EXPECT_EQ(events[0].frame.height, 720u);

  turn();  // not taken in between: only the newer frame remains
  f = frame();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->seq, 2u);
  EXPECT_EQ(session.frame_index(), 2u);
}

TEST_F(CaptureTurnsTest, FailedTurnsEmitTheirTexts) {
  script.monitors_error = "no screen";
  expect_error_turn("monitor list failed: no screen");
  script.monitors_error.clear();
  script.no_monitors = true;
  expect_error_turn("no monitor found");
  script.no_monitors = false;
  script.capture_error = "BadMatch";
  expect_error_turn("capture failed: BadMatch");
  script.capture_error.clear();
  script.height = 1;
  expect_error_turn("frame too small");
  script.height = 240;

  // Other windows are shown, the target is not there.
  cells->capture_window.set(0x2a00004);
  script.windows = {{0x2a00001, platform::WindowState::shown}, {0x2a00005, platform::WindowState::shown}};
  expect_error_turn("restricted window not found (0x2a00004)");
  expect_error_turn("restricted window not found (0x2a00004)");  // every turn, no back-off
  script.windows[0x2a00004] = platform::WindowState::hidden;  // minimised
  expect_error_turn("restricted window not viewable (0x2a00004)");
  script.windows[0x2a00004] = platform::WindowState::shown;
  script.window_capture_error = "BadMatch";
  expect_error_turn("window capture failed: BadMatch");
  script.window_capture_error.clear();

  script.window_left = -10;
  script.window_top = 30;
  turn();
  ASSERT_TRUE(frame().has_value());
  EXPECT_EQ(script.captured_window, 0x2a00004u);
  EXPECT_EQ(frame()->seq, 1u);

  cells->capture_window.set(std::nullopt);  // cleared: the monitor again
  turn();
  script.monitors_error = "monitor path";
  expect_error_turn("monitor list failed: monitor path");
}

TEST_F(CaptureTurnsTest, PictureOfATargetChangedMeanwhileIsDropped) {
  // The site window becomes the target while the screen is being copied.
  script.while_capturing = [this] { cells->capture_window.set(4); };
  EXPECT_TRUE(turn().empty());
  EXPECT_FALSE(frame().has_value());
  script.while_capturing = nullptr;
  script.windows = {{4, platform::WindowState::shown}};
  ASSERT_EQ(turn().size(), 1u);
  EXPECT_EQ(script.captured_window, 4u);
  EXPECT_TRUE(frame().has_value());
}

TEST_F(CaptureTurnsTest, CapturerThatCannotBeMadeFailsTheListStep) {
  factory_error = "cannot open X display \":99\"";
  expect_error_turn("monitor list failed: cannot open X display \":99\"");
  cells->capture_window.set(4);
  expect_error_turn("window list failed: cannot open X display \":99\"");
}

TEST_F(CaptureTurnsTest, JpegOnlyConsumesAKeyFrameRequest) {
  turn();  // index 0: IDR
  turn();  // index 1
  cells->jpeg_only.store(true);
  cells->keyframe_requested.store(true);
  turn();
  EXPECT_FALSE(cells->keyframe_requested.load());
  EXPECT_EQ(frame()->codec, "jpeg");
  EXPECT_TRUE(frame()->keyframe);
  cells->jpeg_only.store(false);
  turn();  // index 3, same encoder, no request left
  EXPECT_EQ(frame()->codec, "h264");
  EXPECT_FALSE(frame()->keyframe);
  EXPECT_EQ(session.encoder().encoders_made(), 1);

  cells->keyframe_requested.store(true);
  turn();  // index 4 with a request
  EXPECT_TRUE(frame()->keyframe);
}

TEST_F(CaptureTurnsTest, QualityChangeMakesANewEncoder) {
  turn();
  turn();
  EXPECT_FALSE(frame()->keyframe);
  cells->quality_level.store(7);  // Balanced
  turn();
  EXPECT_EQ(session.encoder().encoders_made(), 2);
  EXPECT_TRUE(frame()->keyframe);
  turn();
  EXPECT_EQ(session.encoder().encoders_made(), 2);
}

TEST_F(CaptureTurnsTest, SkippedPicturesGoOutAsJpegAndKeepTheEncoder) {
  script.noise = true;
  script.width = 640;
  script.height = 360;
  int jpeg = 0;
  for (int i = 0; i < 8; ++i) {
    const auto events = turn();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "frame");
    if (frame()->codec == "jpeg") {
      ++jpeg;
      EXPECT_TRUE(frame()->keyframe);
    }
  }
  EXPECT_GT(jpeg, 0);
  EXPECT_EQ(session.encoder().encoders_made(), 1);
  EXPECT_EQ(cells->frame_seq.load(), 8u);
}

TEST_F(CaptureTurnsTest, TallPictureAlwaysGoesOutAsJpeg) {
  cells->quality_level.store(2);  // Sharp: 1920 wide is not scaled
  script.width = 1920;
  script.height = 4000;
  for (int i = 1; i <= 2; ++i) {
    turn();
    ASSERT_TRUE(frame().has_value());
    EXPECT_EQ(frame()->codec, "jpeg");
    EXPECT_EQ(frame()->height, 4000u);
    EXPECT_EQ(session.encoder().encoders_made(), i);
  }
}

TEST_F(CaptureTurnsTest, TurnEndsTheThreadWhenStoppedEitherWay) {
  cells->running.store(false);
  EXPECT_FALSE(session.turn(no_stop));
  cells->running.store(true);
  std::atomic<bool> stop{true};
  EXPECT_FALSE(session.turn(stop));
  EXPECT_TRUE(observer.reports.empty());
}

}  // namespace
}  // namespace quorvel
