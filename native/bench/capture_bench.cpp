// The host's picture road, step by step and as whole capture turns. Each
// figure that belongs to one frame also shows its share of the frame interval
// ("of_interval"); the I420 conversion shows its speed-up over the plain loop.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/commands/frame_json.h"
#include "app/commands/host.h"
#include "capture/capture_loop.h"
#include "capture/capture_preset.h"
#include "capture/h264_encoder.h"
#include "capture/i420.h"
#include "capture/jpeg_encoder.h"
#include "capture/scaling.h"

namespace quorvel {
namespace {

// Desktop-like: a gradient, text-like stripes, flat panels and a box that
// moves a little every frame.
RgbaImage desktop(std::uint32_t w, std::uint32_t h, std::uint32_t step = 0) {
  // The picture is filled pixel by pixel in RGBA order with an opaque alpha; later rules in the
  // loop overwrite earlier ones.
  RgbaImage p;
  p.resize(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.row(y) + x * 4;
      // The gradient runs from 120 at the top-left corner toward 200: on 1280 x 720 the
      // bottom-right pixel gives (1279 + 719) * 80 / 2000 = 79, so v = 199, and blue at v + 20 =
      // 219 still fits a byte.
      auto v = static_cast<std::uint8_t>(120 + (x + y) * 80 / (w + h));
      // Dark marks 5 pixels wide every 9 columns, in 12-row bands every 24 rows, only between a
      // tenth and a half of the width.
      if (y % 24 < 12 && x % 9 < 5 && x > w / 10 && x < w / 2) v = 30;  // "text"
      px[0] = v;
      px[1] = v;
      px[2] = static_cast<std::uint8_t>(v + 20);
      px[3] = 255;
      // A flat red panel covers 60 to 90 percent of the width and 10 to 50 percent of the height.
      if (x > w * 6 / 10 && x < w * 9 / 10 && y > h / 10 && y < h / 2) {
        px[0] = 220;
        px[1] = 50;
        px[2] = 50;
      }
      // The box's left edge moves 16 pixels per step and wraps at half the width; e.g. w = 1920,
      // step 3 gives bx = 48. w must be at least 2, or the modulo divides by zero.
      const std::uint32_t bx = (step * 16) % (w / 2);
      if (x >= bx && x < bx + w / 8 && y > h * 6 / 10 && y < h * 8 / 10) px[0] = px[1] = px[2] = 250;
    }
  }
  return p;
}

// Times the benchmark loop itself, so that the share of the frame interval
// can be printed as a plain ratio.
class LoopTimer {
 public:
  // The clock starts at construction, so the timer is built just before the state loop; any work
  // between the two counts as loop time.
  LoopTimer() : start_(std::chrono::steady_clock::now()) {}
  double seconds_per_iteration(const benchmark::State& state) const {
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // With no iterations the answer is 0 rather than a division by zero.
    return state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : 0.0;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// E.g. 10 ms per iteration against a 33 ms interval gives about 0.30.
void report_interval_share(benchmark::State& state, const LoopTimer& timer, std::chrono::milliseconds interval) {
  state.counters["of_interval"] = timer.seconds_per_iteration(state) / std::chrono::duration<double>(interval).count();
}

using Converter = void (*)(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint8_t*);

// Averages 20 calls of the converter as a baseline, outside the benchmark loop; out must already
// hold i420_size(width, height) bytes.
double seconds_per_call(Converter convert, const RgbaImage& p, std::vector<std::uint8_t>& out) {
  const int runs = 20;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    convert(p.pixels.data(), p.width, p.height, out.data());
    // Keeps the converter's writes from being optimized away.
    benchmark::DoNotOptimize(out.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

void BM_I420(benchmark::State& state, Converter convert) {
  // Width and height come from each Args pair.
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const RgbaImage p = desktop(w, h);
  std::vector<std::uint8_t> out(i420_size(w, h));
  // The baseline is taken before the timer starts, so it is not counted in the loop time.
  const double scalar = seconds_per_call(rgba_to_i420_scalar, p, out);
  const LoopTimer timer;
  for (auto _ : state) {
    convert(p.pixels.data(), w, h, out.data());
    benchmark::DoNotOptimize(out.data());
    // Forces the output writes to memory on every iteration.
    benchmark::ClobberMemory();
  }
  // Plain-loop time over this one's: the speed-up (1 for the plain loop itself).
  state.counters["x_scalar"] = scalar / timer.seconds_per_iteration(state);
  // 33 ms is roughly the interval at 30 frames per second.
  report_interval_share(state, timer, std::chrono::milliseconds(33));
}
// UseRealTime reports wall-clock time, the same kind of clock LoopTimer uses.
BENCHMARK_CAPTURE(BM_I420, scalar, rgba_to_i420_scalar)->Args({1280, 720})->Args({1920, 1080})->UseRealTime();
BENCHMARK_CAPTURE(BM_I420, fast, rgba_to_i420)->Args({1280, 720})->Args({1920, 1080})->UseRealTime();

void BM_Downscale(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  // The third argument is the width bound; e.g. 2560 x 1440 scaled down to at most 1920 wide.
  const auto max_width = static_cast<std::uint32_t>(state.range(2));
  const RgbaImage p = desktop(w, h);
  RgbaImage out;
  const LoopTimer timer;
  for (auto _ : state) {
    // out is reused across iterations, so only the first call starts from an empty image.
    benchmark::DoNotOptimize(downscale_to_width(p, max_width, out));
    benchmark::ClobberMemory();
  }
  report_interval_share(state, timer, std::chrono::milliseconds(33));
}
BENCHMARK(BM_Downscale)->Args({1920, 1080, 1280})->Args({2560, 1440, 1920})->UseRealTime();

// Steady-state H.264 (key frames every 12 as in capture); skipped pictures count.
void BM_H264Encode(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  // The third argument selects the preset level, 0 or 2 as registered below.
  const CapturePreset preset = select_capture_preset(static_cast<std::uint8_t>(state.range(2)));
  std::vector<RgbaImage> frames;
  // Eight frames with the box at steps 0 to 7, so consecutive pictures differ.
  for (std::uint32_t i = 0; i < 8; ++i) frames.push_back(desktop(w, h, i));
  H264Encoder encoder;
  std::uint32_t index = 0;
  // Past the encoder's set-up and its first key-frame interval.
  for (; index < 2 * KEYFRAME_INTERVAL; ++index) {
    (void)encoder.encode_h264_frame(frames[index % frames.size()], preset, false, index);
  }
  // Bytes are summed only from produced frames; an empty result counts as skipped.
  std::size_t bytes = 0, skipped = 0;
  const LoopTimer timer;
  for (auto _ : state) {
    // index keeps counting from the warm-up, so frame numbers continue without a gap.
    auto f = encoder.encode_h264_frame(frames[index % frames.size()], preset, false, index);
    ++index;
    if (f) {
      bytes += f->data.size();
    } else {
      ++skipped;
    }
  }
  // kAvgIterations divides the byte total by all iterations, so a skipped picture weighs as zero
  // bytes.
  state.counters["bytes_per_frame"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.counters["skipped"] = static_cast<double>(skipped);
  // The share is taken against the preset's own frame interval.
  report_interval_share(state, timer, preset.frame_interval());
}
// Five repetitions, with only their aggregates reported.
BENCHMARK(BM_H264Encode)
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_JpegEncode(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const CapturePreset preset = select_capture_preset(static_cast<std::uint8_t>(state.range(2)));
  const RgbaImage p = desktop(w, h);
  std::size_t bytes = 0;
  const LoopTimer timer;
  for (auto _ : state) {
    // The same picture is encoded each time; value() takes the encoded frame from the result.
    auto f = encode_jpeg_frame(p, preset.jpeg_quality);
    bytes += f.value().data.size();
  }
  state.counters["bytes_per_frame"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  report_interval_share(state, timer, preset.frame_interval());
}
BENCHMARK(BM_JpegEncode)->Args({1280, 720, 0})->Args({1920, 1080, 2})->UseRealTime()->Unit(benchmark::kMillisecond);

// A 1920 x 1080 screen whose "capture" is one copy of a prepared picture, as
// a shared-memory grab is.
class MemoryScreen : public platform::ScreenCapturer {
 public:
  // Four prepared pictures, with the moving box at steps 0 to 3.
  MemoryScreen() {
    for (std::uint32_t i = 0; i < 4; ++i) frames_.push_back(desktop(1920, 1080, i));
  }
  // A single monitor at the origin, matching the prepared pictures.
  Result<std::vector<platform::MonitorInfo>> monitors() override {
    return std::vector<platform::MonitorInfo>{{0, 0, 1920, 1080}};
  }
  Result<void> capture_rect(int, int, int, int, RgbaImage& out) override {
    // next_ advances on each call, so captures cycle through the four pictures; the requested
    // rectangle is ignored.
    const RgbaImage& src = frames_[next_++ % frames_.size()];
    out.resize(src.width, src.height);
    // out is resized first so the copy has room.
    std::copy(src.pixels.begin(), src.pixels.end(), out.pixels.begin());
    return {};
  }
  // Window capture is not offered: every window reports gone and capture_window fails.
  platform::WindowState window_state(std::uint64_t) override { return platform::WindowState::gone; }
  Result<void> capture_window(std::uint64_t, RgbaImage&) override { return err("none"); }

 private:
  std::vector<RgbaImage> frames_;
  std::size_t next_ = 0;
};

class NullShell : public shell::AppHandle {
 public:
  // No windows, and emit discards what it gets, so announcing costs only the building of the JSON.
  std::shared_ptr<shell::Window> get_window(const std::string&) override { return nullptr; }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowSettings&, shell::NavigationFilter) override {
    return err("no windows here");
  }
  void emit(const std::string&, const std::string&) override {}
};

// One whole turn: capture, scale, trim, I420, encode, store, announce (no
// pacing), announced as the program does.
void BM_CaptureTurn(benchmark::State& state, bool x11) {
  NullShell app;
  // The host state is built only so host_capture_observer has a capture shell to register the
  // shell with.
  AppState host("https://api.example", SessionInfo{}, DeviceIdentity{});
  const auto observer = commands::host_capture_observer(host, app);
  const auto cells = std::make_shared<CaptureCells>();
  // Running is set and the quality level taken from the argument before the session is built.
  cells->running.store(true);
  cells->quality_level.store(static_cast<std::uint8_t>(state.range(0)));
  CapturerFactory make = platform::make_screen_capturer;
  // Without X11 the factory hands out a MemoryScreen.
  if (!x11) make = [] { return Result<std::unique_ptr<platform::ScreenCapturer>>(std::make_unique<MemoryScreen>()); };
  // With X11, one probe of the real factory; if it fails the benchmark is skipped.
  if (x11 && !platform::make_screen_capturer().ok()) {
    state.SkipWithError("no X display");
    return;
  }
  CaptureSession session(*observer, cells, make,
                         PaceClock{[] { return std::chrono::steady_clock::time_point{}; }, [](auto) {}});
  const std::atomic<bool> no_stop{false};
  // Warm-up turns past the first two key-frame intervals, as in the encoder benchmark.
  for (std::uint32_t i = 0; i < 2 * KEYFRAME_INTERVAL; ++i) session.turn(no_stop);
  std::size_t jpeg = 0;
  const LoopTimer timer;
  for (auto _ : state) {
    session.turn(no_stop);
    // Counts turns whose latest frame came out as JPEG.
    if (cells->latest_frame.get()->codec == "jpeg") ++jpeg;
  }
  state.counters["jpeg_turns"] = static_cast<double>(jpeg);
  report_interval_share(state, timer, select_capture_preset(static_cast<std::uint8_t>(state.range(0))).frame_interval());
}
// Medians over repetitions: the turn budget is stated as a median.
BENCHMARK_CAPTURE(BM_CaptureTurn, memory_1920x1080, false)
    ->Arg(0)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// The X11 variant runs once, without repetitions.
BENCHMARK_CAPTURE(BM_CaptureTurn, x11_screen, true)->Arg(0)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TakeHostFrameAnswer(benchmark::State& state) {
  HostFrame frame{"h264", {}, 123456, 1280, 720, false};
  // i * 131 with 131 odd cycles through every byte value, so one-, two- and three-digit numbers
  // all appear.
  for (std::size_t i = 0; i < 50'000; ++i) frame.data.push_back(static_cast<std::uint8_t>(i * 131));
  const LoopTimer timer;
  for (auto _ : state) {
    // The full answer text, data array included, is built each iteration.
    std::string text = commands::host_frame_answer_json(frame);
    benchmark::DoNotOptimize(text.data());
  }
  report_interval_share(state, timer, std::chrono::milliseconds(33));
}
BENCHMARK(BM_TakeHostFrameAnswer)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
