// Presets, pacing, scaling, trimming and colour conversion. (The frame JSON
// lives with the host commands now: host_commands_test.cpp.)
#include <gtest/gtest.h>

#include <random>

#include "capture/capture_preset.h"
#include "capture/frame_pacer.h"
#include "capture/h264_encoder.h"
#include "capture/i420.h"
#include "capture/scaling.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Levels 0 to 2 select Fast, Balanced and Sharp; 3 and 255 show that any other level falls back to
// Balanced. The intervals are 1000 ms divided by fps and truncated: 1000/30 = 33.3 gives 33,
// 1000/28 = 35.7 gives 35, 1000/24 = 41.7 gives 41.
TEST(CapturePreset, LevelsSelectTheirRowsAndEveryOtherValueIsBalanced) {
  struct Row {
    std::uint8_t level;
    CaptureQuality quality;
    std::uint32_t fps, max_width, bitrate;
    int jpeg;
    long interval_ms;
  };
  for (const Row& r : {Row{0, CaptureQuality::Fast, 30, 1280, 1'800'000, 62, 33},
                       Row{1, CaptureQuality::Balanced, 28, 1600, 2'600'000, 75, 35},
                       Row{2, CaptureQuality::Sharp, 24, 1920, 3'200'000, 85, 41},
                       Row{3, CaptureQuality::Balanced, 28, 1600, 2'600'000, 75, 35},
                       Row{255, CaptureQuality::Balanced, 28, 1600, 2'600'000, 75, 35}}) {
    const CapturePreset p = select_capture_preset(r.level);
    SCOPED_TRACE(static_cast<int>(r.level));
    EXPECT_EQ(p.quality, r.quality);
    EXPECT_EQ(p.fps, r.fps);
    EXPECT_EQ(p.max_width, r.max_width);
    EXPECT_EQ(p.target_bitrate, r.bitrate);
    EXPECT_EQ(p.jpeg_quality, r.jpeg);
    EXPECT_EQ(p.frame_interval().count(), r.interval_ms);
  }
}

// A clock that only moves when told to, recording every sleep.
struct FakeClock {
  // Starts at the clock's epoch; each recorded sleep also moves t forward, so the pacer sees the
  // time it slept pass.
  std::chrono::steady_clock::time_point t{};
  std::vector<std::chrono::steady_clock::duration> sleeps;
  PaceClock clock() {
    return PaceClock{[this] { return t; },
                     [this](std::chrono::steady_clock::duration d) {
                       sleeps.push_back(d);
                       t += d;
                     }};
  }
};

// The expected sleeps fit a deadline set by each call to its start plus the interval it is given:
// 0+33 = 33, so at t = 10 it sleeps 23; at t = 133 the deadline of 66 is past, so no sleep and the
// next deadline is 133+33 = 166; at t = 134 the sleep is 166-134 = 32, and the 41 ms only sets the
// deadline after that.
TEST(FramePacer, FirstTurnAtOnceThenOneIntervalApartWithoutCatchingUp) {
  FakeClock c;
  FramePacer pacer(c.clock());
  pacer.pace_frame(33ms);  // first turn: no wait
  EXPECT_TRUE(c.sleeps.empty());
  c.t += 10ms;  // the turn took 10 ms
  pacer.pace_frame(33ms);
  ASSERT_EQ(c.sleeps.size(), 1u);
  EXPECT_EQ(c.sleeps[0], 23ms);
  c.t += 100ms;  // a turn that overran by far
  pacer.pace_frame(33ms);
  EXPECT_EQ(c.sleeps.size(), 1u);  // next turn starts at once
  c.t += 1ms;
  pacer.pace_frame(41ms);  // the deadline is counted from the late start, not the missed ones
  ASSERT_EQ(c.sleeps.size(), 2u);
  EXPECT_EQ(c.sleeps[1], 32ms);
}

// Column in red and green and row in blue and alpha, low byte first, so sizes up to 65535 can be
// read back exactly.
RgbaImage numbered_picture(std::uint32_t w, std::uint32_t h) {
  // Each pixel holds its own column and row, so the sampling can be read back.
  RgbaImage p;
  p.resize(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.row(y) + x * 4;
      px[0] = static_cast<std::uint8_t>(x & 0xFF);
      px[1] = static_cast<std::uint8_t>(x >> 8);
      px[2] = static_cast<std::uint8_t>(y & 0xFF);
      px[3] = static_cast<std::uint8_t>(y >> 8);
    }
  }
  return p;
}

std::uint32_t source_column(const RgbaImage& p, std::uint32_t x, std::uint32_t y) {
  return p.row(y)[x * 4] | (p.row(y)[x * 4 + 1] << 8);
}
std::uint32_t source_row(const RgbaImage& p, std::uint32_t x, std::uint32_t y) {
  return p.row(y)[x * 4 + 2] | (p.row(y)[x * 4 + 3] << 8);
}

// Heights are rounded: 1440*1600/3440 = 669.8 gives 670 and 768*1280/1366 = 719.6 gives 720. A
// picture no wider than the limit returns false, and its out is not checked.
TEST(Scaling, DownscaleExamples) {
  struct Case {
    std::uint32_t w, h, max_width, out_w, out_h;
    bool scaled;
  };
  for (const Case& c : {Case{1920, 1080, 1280, 1280, 720, true}, Case{2560, 1440, 1920, 1920, 1080, true},
                        Case{1366, 768, 1280, 1280, 720, true}, Case{3440, 1440, 1600, 1600, 670, true},
                        Case{1281, 721, 1280, 1280, 720, true}, Case{1280, 720, 1280, 1280, 720, false},
                        Case{1279, 721, 1280, 1279, 721, false}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const RgbaImage src = numbered_picture(c.w, c.h);
    RgbaImage out;
    ASSERT_EQ(downscale_to_width(src, c.max_width, out), c.scaled);
    if (!c.scaled) continue;
    EXPECT_EQ(out.width, c.out_w);
    EXPECT_EQ(out.height, c.out_h);
    EXPECT_EQ(out.pixels.size(), std::size_t{c.out_w} * c.out_h * 4);
  }
}

// The source column is the output column times 1.5, truncated: 1.5 gives 1, 4.5 gives 4, and
// 1279*1.5 = 1918.5 gives 1918. Rows are checked against the same product computed in float.
TEST(Scaling, NearestNeighbourPicksTheStatedSourcePixels) {
  const RgbaImage src = numbered_picture(1920, 1080);
  RgbaImage out;
  ASSERT_TRUE(downscale_to_width(src, 1280, out));
  const std::uint32_t expected_cols[] = {0, 1, 3, 4, 6, 7};
  for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(source_column(out, x, 0), expected_cols[x]);
  EXPECT_EQ(source_column(out, 1279, 0), 1918u);
  for (std::uint32_t y : {0u, 1u, 2u, 719u}) {
    EXPECT_EQ(source_row(out, 5, y), static_cast<std::uint32_t>(static_cast<float>(y) * 1080.0f / 720.0f));
  }
}

// Trimming drops the odd last column and row; the numbered pixels prove that the rest stay at
// their own coordinates.
TEST(Scaling, CropToEvenKeepsTheTopLeftPart) {
  RgbaImage p = numbered_picture(1279, 721);
  ASSERT_TRUE(crop_to_even(p).ok());
  EXPECT_EQ(p.width, 1278u);
  EXPECT_EQ(p.height, 720u);
  ASSERT_EQ(p.pixels.size(), std::size_t{1278} * 720 * 4);
  for (std::uint32_t y : {0u, 1u, 500u, 719u}) {
    for (std::uint32_t x : {0u, 1u, 1277u}) {
      EXPECT_EQ(source_column(p, x, y), x);
      EXPECT_EQ(source_row(p, x, y), y);
    }
  }
}

// A side of 1 cannot shrink to a nonzero even size, and 0 x 0 has nothing left, so all three fail
// with the same text.
TEST(Scaling, TooSmallPicturesFail) {
  for (auto [w, h] : {std::pair{1920u, 1u}, std::pair{1u, 1080u}, std::pair{0u, 0u}}) {
    RgbaImage p = numbered_picture(w, h);
    auto r = crop_to_even(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "frame too small");
  }
  // 4000 x 1 at a 1280 limit: the new height rounds to 0.
  RgbaImage wide = numbered_picture(4000, 1), out;
  // 1 * 1280 / 4000 = 0.32 rounds to 0, yet the scaler still reports that it scaled, so only the
  // trimming step catches the empty result.
  ASSERT_TRUE(downscale_to_width(wide, 1280, out));
  EXPECT_EQ(out.height, 0u);
  EXPECT_EQ(crop_to_even(out).error(), "frame too small");
}

// Both converters share one signature, so the ternary picks a function, and the buffer is sized by
// i420_size for that width and height.
std::vector<std::uint8_t> to_i420(const RgbaImage& p, bool scalar) {
  std::vector<std::uint8_t> out(i420_size(p.width, p.height));
  (scalar ? rgba_to_i420_scalar : rgba_to_i420)(p.pixels.data(), p.width, p.height, out.data());
  return out;
}

// Limited-range results: white is 235 and black is 16, with chroma 128 for both. A 2 x 2 picture
// gives four Y bytes, one U and one V, six in all.
TEST(I420, ReferenceColours) {
  struct Case {
    std::uint8_t r, g, b, y, u, v;
  };
  for (const Case& c : {Case{255, 255, 255, 235, 128, 128}, Case{0, 0, 0, 16, 128, 128},
                        Case{255, 0, 0, 81, 90, 239}}) {
    RgbaImage p;
    p.resize(2, 2);
    for (std::size_t i = 0; i < 4; ++i) {
      p.pixels[i * 4] = c.r;
      p.pixels[i * 4 + 1] = c.g;
      p.pixels[i * 4 + 2] = c.b;
      p.pixels[i * 4 + 3] = 7;  // alpha is ignored
    }
    for (bool scalar : {true, false}) {
      EXPECT_EQ(to_i420(p, scalar), (std::vector<std::uint8_t>{c.y, c.y, c.y, c.y, c.u, c.v}))
          << int(c.r) << "," << int(c.g) << "," << int(c.b) << (scalar ? " scalar" : " fast");
    }
  }
}

// The fast path must match the scalar formulas byte for byte; the sizes cover tails that do not
// fill a whole vector.
TEST(I420, FastPathEqualsTheFormulasOnRandomPictures) {
  std::mt19937 rng(1234);
  // Odd half-widths and widths that are not a multiple of any vector length.
  for (auto [w, h] : {std::pair{2u, 2u}, std::pair{6u, 4u}, std::pair{34u, 10u}, std::pair{1278u, 720u},
                      std::pair{1920u, 1080u}}) {
    RgbaImage p;
    p.resize(w, h);
    for (auto& b : p.pixels) b = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(to_i420(p, false), to_i420(p, true)) << w << "x" << h;
  }
  // The extremes of every channel in every block position.
  RgbaImage corners;
  corners.resize(16, 2);
  // 37 mod 3 is 1, so every third byte is 255. With four bytes to a pixel, the 255s rotate through
  // all channels and block positions.
  for (std::size_t i = 0; i < corners.pixels.size(); ++i) corners.pixels[i] = (i * 37) % 3 == 0 ? 255 : 0;
  EXPECT_EQ(to_i420(corners, false), to_i420(corners, true));
}

// The NAL type is the low five bits of the byte after a 00 00 01 or 00 00 00 01 start code: 0x67
// gives 7 (SPS), 0x65 and 0x25 give 5 (IDR), 0x41 gives 1 and 0x68 gives 8. A byte that follows no
// start code is never read as a header.
TEST(ContainsIdrOrSps, AnnexBScan) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{
           {{0, 0, 0, 1, 0x67, 0x42}, true},                           // SPS, 4-byte start code
           {{0, 0, 1, 0x65, 0x88}, true},                              // IDR slice, 3-byte start code
           {{0, 0, 0, 1, 0x41, 0x9A}, false},                          // non-IDR slice
           {{0, 0, 0, 1}, false},                                      // fewer than 5 bytes
           {{0, 0, 0, 1, 0x41, 0, 0, 1, 0x68, 0, 0, 1, 0x25, 0xB8}, true},  // IDR after two other units
           {{0, 0, 0, 1, 0x41, 0x11, 0x22, 0, 0, 1, 0x06, 0x07}, false},  // 0x07 is no header
           {{0x67, 0x65, 0x67, 0x65, 0x67}, false},                    // no start code
       }) {
    EXPECT_EQ(contains_idr_or_sps(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace quorvel
