// Capture turns driven one at a time with a scripted capturer and a clock that
// never waits: what each turn stores, announces and reports.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "app/app_state.h"
#include "capture/capture_loop.h"
#include "common/json_util.h"
#include "input/mouse.h"
#include "support/fake_app_handle.h"

namespace quorvel {
namespace {

struct Script {
  std::string monitors_error;
  bool no_monitors = false;
  std::string capture_error;
  std::string windows_error;
  std::vector<platform::WindowInfo> windows;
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
  Result<std::vector<platform::WindowInfo>> windows() override {
    if (!s_.windows_error.empty()) return err(s_.windows_error);
    return s_.windows;
  }
  Result<void> capture_window(std::uint64_t id, RgbaImage& out) override {
    if (!s_.window_capture_error.empty()) return err(s_.window_capture_error);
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

class CaptureTurnsTest : public ::testing::Test {
 protected:
  CaptureTurnsTest()
      : state("https://api.example", SessionInfo{}, DeviceIdentity{}),
        session(app, capture_cells(state), [this] { return make(); },
                PaceClock{[] { return std::chrono::steady_clock::time_point{}; }, [](auto) {}}) {
    state.running->store(true);
  }

  Result<std::unique_ptr<platform::ScreenCapturer>> make() {
    if (!factory_error.empty()) return err(factory_error);
    return std::unique_ptr<platform::ScreenCapturer>(std::make_unique<ScriptedCapturer>(script));
  }

  // One turn; the events it emitted.
  std::vector<std::pair<std::string, std::string>> turn() {
    EXPECT_TRUE(session.turn(no_stop));
    return app.take_events();
  }
  std::optional<HostFrame> frame() { return state.latest_frame->get(); }

  void expect_error_turn(const std::string& text) {
    const auto before_seq = state.frame_seq->load();
    const auto before_index = session.frame_index();
    state.latest_frame->set(std::nullopt);
    const auto events = turn();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "capture-error");
    EXPECT_EQ(events[0].second, Json(text).dump());
    EXPECT_FALSE(frame().has_value());
    EXPECT_EQ(state.frame_seq->load(), before_seq);
    EXPECT_EQ(session.frame_index(), before_index);
  }

  test::FakeAppHandle app;
  AppState state;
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
  EXPECT_EQ(events[0].first, "host-frame-ready");
  EXPECT_EQ(events[0].second, R"({"width":1280,"height":720,"codec":"h264","keyframe":true,"seq":1})");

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

  state.capture_window_title->set("Quorvel Site");
  script.windows_error = "gone";
  expect_error_turn("window list failed: gone");
  script.windows_error.clear();
  script.windows = {{1, "Quorvel"}, {2, "quorvel site - a.example"}, {3, "Other"}};
  expect_error_turn("restricted window not found (Quorvel Site)");
  expect_error_turn("restricted window not found (Quorvel Site)");  // every turn, no back-off
  script.windows.push_back({4, "Quorvel Site - a.example"});
  script.window_capture_error = "not viewable";
  expect_error_turn("window capture failed: not viewable");
  script.window_capture_error.clear();

  script.window_left = -10;
  script.window_top = 30;
  turn();
  ASSERT_TRUE(frame().has_value());
  EXPECT_EQ(script.captured_window, 4u);
  EXPECT_EQ(frame()->seq, 1u);
  // Input now addresses the window's place on the screen.
  EXPECT_EQ(POINTER_AREA.load(), input::pack_area({-10, 30, 320, 240}));

  state.capture_window_title->set(std::nullopt);  // cleared: the monitor again
  turn();
  EXPECT_EQ(POINTER_AREA.load(), 0u);
  script.monitors_error = "monitor path";
  expect_error_turn("monitor list failed: monitor path");
}

TEST_F(CaptureTurnsTest, PictureOfATargetChangedMeanwhileIsDropped) {
  // The site window becomes the target while the screen is being copied.
  script.while_capturing = [this] { state.capture_window_title->set("Quorvel Site"); };
  EXPECT_TRUE(turn().empty());
  EXPECT_FALSE(frame().has_value());
  script.while_capturing = nullptr;
  script.windows = {{4, "Quorvel Site - a.example"}};
  ASSERT_EQ(turn().size(), 1u);
  EXPECT_EQ(script.captured_window, 4u);
  EXPECT_TRUE(frame().has_value());
}

TEST_F(CaptureTurnsTest, CapturerThatCannotBeMadeFailsTheListStep) {
  factory_error = "cannot open X display \":99\"";
  expect_error_turn("monitor list failed: cannot open X display \":99\"");
  state.capture_window_title->set("Quorvel Site");
  expect_error_turn("window list failed: cannot open X display \":99\"");
}

TEST_F(CaptureTurnsTest, JpegOnlyConsumesAKeyFrameRequest) {
  turn();  // index 0: IDR
  turn();  // index 1
  state.jpeg_only->store(true);
  state.keyframe_requested->store(true);
  turn();
  EXPECT_FALSE(state.keyframe_requested->load());
  EXPECT_EQ(frame()->codec, "jpeg");
  EXPECT_TRUE(frame()->keyframe);
  state.jpeg_only->store(false);
  turn();  // index 3, same encoder, no request left
  EXPECT_EQ(frame()->codec, "h264");
  EXPECT_FALSE(frame()->keyframe);
  EXPECT_EQ(session.encoder().encoders_made(), 1);

  state.keyframe_requested->store(true);
  turn();  // index 4 with a request
  EXPECT_TRUE(frame()->keyframe);
}

TEST_F(CaptureTurnsTest, QualityChangeMakesANewEncoder) {
  turn();
  turn();
  EXPECT_FALSE(frame()->keyframe);
  state.quality_level->store(7);  // Balanced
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
    EXPECT_EQ(events[0].first, "host-frame-ready");
    if (frame()->codec == "jpeg") {
      ++jpeg;
      EXPECT_TRUE(frame()->keyframe);
    }
  }
  EXPECT_GT(jpeg, 0);
  EXPECT_EQ(session.encoder().encoders_made(), 1);
  EXPECT_EQ(state.frame_seq->load(), 8u);
}

TEST_F(CaptureTurnsTest, TallPictureAlwaysGoesOutAsJpeg) {
  state.quality_level->store(2);  // Sharp: 1920 wide is not scaled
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
  state.running->store(false);
  EXPECT_FALSE(session.turn(no_stop));
  state.running->store(true);
  std::atomic<bool> stop{true};
  EXPECT_FALSE(session.turn(stop));
  EXPECT_TRUE(app.take_events().empty());
}

}  // namespace
}  // namespace quorvel
