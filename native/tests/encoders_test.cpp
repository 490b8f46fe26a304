// OpenH264 and JPEG output, checked by reading it back with ffmpeg and by
// reading the JPEG headers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/capture_preset.h"
#include "capture/h264_encoder.h"
#include "capture/jpeg_encoder.h"
#include "common/json_util.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

// Panel colours drawn into every test picture and looked for again after decoding; the grey around
// them runs only from 90 to 149.
constexpr std::uint8_t kRed[3] = {220, 50, 50};
constexpr std::uint8_t kBlue[3] = {40, 60, 200};

// A desktop-like picture: a grey gradient, a red and a blue panel, and a white
// box that moves with `step`.
RgbaImage desktop_picture(std::uint32_t w, std::uint32_t h, std::uint32_t step) {
  RgbaImage p;
  p.resize(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.row(y) + x * 4;
      // Grey rises with x + y and never reaches 150, because x + y stays below w + h; e.g. at
      // (320, 180) in 640 x 360, 90 + 500 * 60 / 1000 = 120.
      const auto grey = static_cast<std::uint8_t>(90 + (x + y) * 60 / (w + h));
      px[0] = px[1] = px[2] = grey;
      px[3] = 255;
      const std::uint8_t* panel = nullptr;
      // Red covers the second and third eighths of the width and blue the sixth and seventh, both
      // in the second and third eighths of the height. The samples at (w/4, h/4) and (3w/4, h/4)
      // therefore land inside them.
      if (x >= w / 8 && x < w * 3 / 8 && y >= h / 8 && y < h * 3 / 8) panel = kRed;
      if (x >= w * 5 / 8 && x < w * 7 / 8 && y >= h / 8 && y < h * 3 / 8) panel = kBlue;
      if (panel != nullptr) std::copy(panel, panel + 3, px);
      // The box moves 8 pixels per step and wraps within the left half; e.g. w = 640 and step 3
      // give bx = 24. It lies in rows 5h/8 to 6h/8, below the panels, so the sampled panel pixels
      // match in every frame while the picture still changes.
      const std::uint32_t bx = (step * 8) % (w / 2);
      if (x >= bx && x < bx + w / 10 && y >= h * 5 / 8 && y < h * 6 / 8) px[0] = px[1] = px[2] = 250;
    }
  }
  return p;
}

// Collects the NAL unit type, the low five bits of the byte after each 00 00 01 start code; a
// four-byte 00 00 00 01 start code matches at its last three bytes. The jump of 3 plus the loop's
// step resumes after the header byte.
std::vector<int> nal_types(const std::vector<std::uint8_t>& b) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      types.push_back(b[i + 3] & 0x1F);
      i += 3;
    }
  }
  return types;
}

bool has_type(const std::vector<std::uint8_t>& b, int type) {
  auto t = nal_types(b);
  return std::find(t.begin(), t.end(), type) != t.end();
}

// Decodes a file with ffmpeg into packed RGB frames.
std::vector<std::uint8_t> ffmpeg_rgb(const std::filesystem::path& file) {
  // Runs the host ffmpeg with -v error, so any decoding complaint lands in err and fails the
  // empty-err check; frames come back on stdout as packed 3-byte RGB.
  auto out = test::run_host_program(
      "ffmpeg", {"-v", "error", "-i", test::host_path(file), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  EXPECT_TRUE(out.has_value());
  // When ffmpeg cannot be run the result is empty, and the callers' size assertions fail.
  if (!out) return {};
  EXPECT_EQ(out->exit_code, 0) << out->err;
  EXPECT_EQ(out->err, "");
  return {out->out.begin(), out->out.end()};
}

// The pixel at (x, y) of decoded frame `n` is within `tolerance` of `rgb`.
void expect_colour(const std::vector<std::uint8_t>& rgb, std::uint32_t w, std::uint32_t h, std::size_t n,
                   std::uint32_t x, std::uint32_t y, const std::uint8_t* expected, int tolerance) {
  // Frame n starts n * w * h * 3 bytes in; e.g. with w = 320, pixel (80, 50) of frame 0 starts at
  // (50 * 320 + 80) * 3 = 48240.
  const std::size_t at = n * w * h * 3 + (static_cast<std::size_t>(y) * w + x) * 3;
  ASSERT_LT(at + 2, rgb.size());
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(rgb[at + c], expected[c], tolerance) << "frame " << n << " channel " << c;
  }
}

// Types 7, 8 and 5 are the H.264 SPS, PPS and IDR slice; the first frame carries all three so a
// decoder can start from it.
TEST(H264Encoder, FirstPictureIsAnIdrWithParameterSets) {
  H264Encoder enc;
  auto f = enc.encode_h264_frame(desktop_picture(640, 360, 0), select_capture_preset(0), false, 0);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->codec, "h264");
  EXPECT_TRUE(f->keyframe);
  const auto types = nal_types(f->data);
  EXPECT_TRUE(has_type(f->data, 7) && has_type(f->data, 8) && has_type(f->data, 5)) << ::testing::PrintToString(types);
  EXPECT_EQ(enc.encoders_made(), 1);
}

TEST(H264Encoder, KeyFrameRules) {
  H264Encoder enc;
  const CapturePreset preset = select_capture_preset(0);
  std::map<std::uint32_t, EncodedFrame> frames;
  std::uint32_t index = 0;
  for (; index <= 26; ++index) {
    // Index 5 comes with a viewer's request.
    auto f = enc.encode_h264_frame(desktop_picture(640, 360, index), preset, index == 5, index);
    // A frame the encoder skips is left out of the map; the ASSERTs below then require that each
    // checked index was produced.
    if (f) frames[index] = std::move(*f);
  }
  // 12 and 24 stay keyframes after the request at 5, so a request does not restart the keyframe
  // count.
  for (std::uint32_t i : {0u, 5u, 12u, 24u}) {
    ASSERT_TRUE(frames.count(i)) << i;
    EXPECT_TRUE(frames[i].keyframe) << i;
    EXPECT_TRUE(has_type(frames[i].data, 5)) << i;
  }
  // The frames right after each keyframe, and 25 and 26, must carry no IDR slice.
  for (std::uint32_t i : {1u, 6u, 13u, 25u, 26u}) {
    ASSERT_TRUE(frames.count(i)) << i;
    EXPECT_FALSE(frames[i].keyframe) << i;
    EXPECT_FALSE(has_type(frames[i].data, 5)) << i;
  }
  EXPECT_EQ(enc.encoders_made(), 1);  // one encoder for the whole run
}

TEST(H264Encoder, SizeChangeMakesANewEncoder) {
  H264Encoder enc;
  const CapturePreset preset = select_capture_preset(0);
  ASSERT_TRUE(enc.encode_h264_frame(desktop_picture(640, 360, 0), preset, false, 0));
  ASSERT_TRUE(enc.encode_h264_frame(desktop_picture(640, 360, 1), preset, false, 1));
  // The size change makes a second encoder, whose first frame is again a keyframe carrying an SPS.
  auto f = enc.encode_h264_frame(desktop_picture(320, 240, 2), preset, false, 2);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(enc.encoders_made(), 2);
  EXPECT_TRUE(f->keyframe);
  EXPECT_TRUE(has_type(f->data, 7));
  // After drop_encoder the next frame makes a third encoder, even at the same size.
  enc.drop_encoder();
  EXPECT_FALSE(enc.has_encoder());
  ASSERT_TRUE(enc.encode_h264_frame(desktop_picture(320, 240, 3), preset, false, 3));
  EXPECT_EQ(enc.encoders_made(), 3);
}

TEST(H264Encoder, LargerSideOver3840IsNeverH264) {
  H264Encoder enc;
  const CapturePreset preset = select_capture_preset(2);
  // With 4000 rows the larger side is over 3840, so each call returns nothing and leaves no
  // encoder. Each call still tries a fresh encoder, as encoders_made shows.
  RgbaImage tall = desktop_picture(1920, 4000, 0);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(enc.encode_h264_frame(tall, preset, false, i).has_value());
    EXPECT_FALSE(enc.has_encoder());
  }
  EXPECT_EQ(enc.encoders_made(), 2);  // made, refused at initialisation, dropped: every turn
}

TEST(H264Encoder, FfmpegDecodesARunWithBt601Colours) {
  test::TempDir dir;
  const std::uint32_t w = 1280, h = 720;
  H264Encoder enc;
  std::string stream;
  int written = 0;
  for (std::uint32_t i = 0; i < 30; ++i) {
    auto f = enc.encode_h264_frame(desktop_picture(w, h, i), select_capture_preset(0), false, i);
    if (!f) continue;  // skipped pictures go out as JPEG
    if (written == 0) {
      ASSERT_EQ(nal_types(f->data).front(), 7) << "the stream starts with the SPS";
    }
    stream.append(f->data.begin(), f->data.end());
    ++written;
  }
  // At least 11 of the 30 frames must come out as H.264 for the decode checks to mean anything.
  ASSERT_GT(written, 10);
  test::write_file(dir / "run.h264", stream);

  auto probe = test::run_host_program(
      "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=codec_name,profile,width,height,color_range,color_space,color_primaries,color_transfer",
                  "-of", "json", test::host_path(dir / "run.h264")});
  ASSERT_TRUE(probe && probe->exit_code == 0);
  auto info = parse_json_strict(probe->out);
  ASSERT_TRUE(info.ok());
  // tv range and smpte170m are ffprobe's names for limited-range BT.601 colour, read from the raw
  // stream itself.
  const Json& s = info.value()["streams"][0];
  EXPECT_EQ(s["codec_name"], "h264");
  EXPECT_EQ(s["profile"], "Constrained Baseline");
  EXPECT_EQ(s["width"], w);
  EXPECT_EQ(s["height"], h);
  EXPECT_EQ(s["color_range"], "tv");
  EXPECT_EQ(s["color_space"], "smpte170m");
  EXPECT_EQ(s["color_primaries"], "smpte170m");
  EXPECT_EQ(s["color_transfer"], "smpte170m");

  const auto rgb = ffmpeg_rgb(dir / "run.h264");
  // One decoded picture per written frame: ffmpeg must decode every frame of the run, none dropped
  // or added.
  ASSERT_EQ(rgb.size(), std::size_t{w} * h * 3 * written);
  // Both the first and the last frame are checked, with a tolerance of 8 for lossy coding and
  // colour conversion.
  for (std::size_t n : {std::size_t{0}, static_cast<std::size_t>(written - 1)}) {
    expect_colour(rgb, w, h, n, w / 4, h / 4, kRed, 8);
    expect_colour(rgb, w, h, n, w * 3 / 4, h / 4, kBlue, 8);
  }
}

// libjpeg's zig-zag order: the n-th coefficient written is natural[n].
constexpr int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                              41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                              30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// The example tables of the JPEG standard (Annex K), natural order.
constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                             99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// What read_headers takes from a JPEG up to its scan: the APP0 body, each quantisation table by
// id, the frame header body and its marker, and how many Huffman table segments appear.
struct JpegHeaders {
  std::vector<std::uint8_t> app0;
  std::map<int, std::vector<int>> tables;  // id -> 64 entries in natural order
  std::vector<std::uint8_t> sof;
  int sof_marker = 0;
  int dht_count = 0;
};

// Walks the segments after SOI. Each is FF, a marker byte and a big-endian length that counts its
// own two bytes, so the body runs from i + 4 to i + 2 + len. E.g. a DQT of length 67 has a 65-byte
// body, one table. The walk stops at SOS, where the coded data begins.
JpegHeaders read_headers(const std::vector<std::uint8_t>& d) {
  JpegHeaders h;
  EXPECT_TRUE(d.size() > 4 && d[0] == 0xFF && d[1] == 0xD8);
  std::size_t i = 2;
  while (i + 4 <= d.size() && d[i] == 0xFF) {
    const int marker = d[i + 1];
    const std::size_t len = (d[i + 2] << 8) | d[i + 3];
    const std::vector<std::uint8_t> body(d.begin() + i + 4, d.begin() + i + 2 + len);
    if (marker == 0xE0) h.app0 = body;
    if (marker == 0xDB) {
      // Each table is one precision and id byte followed by 64 values in zig-zag order, which
      // kNatural puts back in natural order.
      for (std::size_t k = 0; k + 65 <= body.size(); k += 65) {
        EXPECT_EQ(body[k] >> 4, 0) << "8-bit table";
        auto& t = h.tables[body[k] & 0x0F];
        t.assign(64, 0);
        for (int n = 0; n < 64; ++n) t[kNatural[n]] = body[k + 1 + n];
      }
    }
    if (marker == 0xC4) ++h.dht_count;
    if (marker >= 0xC0 && marker <= 0xC3) {
      h.sof_marker = marker;
      h.sof = body;
    }
    if (marker == 0xDA) break;
    i += 2 + len;
  }
  return h;
}

TEST(JpegEncoder, SettingsReadBackFromTheFile) {
  // The three presets' qualities, and one below 50 where the scale still is 200 - 2q.
  for (auto [quality, scale] : {std::pair{62, 76}, std::pair{75, 50}, std::pair{85, 30}, std::pair{40, 120}}) {
    SCOPED_TRACE(quality);
    auto f = encode_jpeg_frame(desktop_picture(64, 48, 0), quality);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f.value().codec, "jpeg");
    EXPECT_TRUE(f.value().keyframe);
    const JpegHeaders h = read_headers(f.value().data);
    // JFIF 1.01, density unit 0, densities 1 and 1, no thumbnail.
    EXPECT_EQ(h.app0, (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
    ASSERT_EQ(h.tables.size(), 2u);
    for (int k = 0; k < 64; ++k) {
      // Expected entries scale the standard tables by (t * scale + 50) / 100, clamped to 1..255.
      // E.g. at quality 62, scale 76, the first luma entry 16 gives (1216 + 50) / 100 = 12; at
      // scale 120 it gives 19.
      EXPECT_EQ(h.tables.at(0)[k], std::clamp((kLuma[k] * scale + 50) / 100, 1, 255)) << k;
      EXPECT_EQ(h.tables.at(1)[k], std::clamp((kChroma[k] * scale + 50) / 100, 1, 255)) << k;
    }
    EXPECT_EQ(h.sof_marker, 0xC0);  // baseline sequential
    EXPECT_EQ(h.dht_count, 4);      // the standard tables, DC and AC for luma and chroma
    // precision 8, 48 rows, 64 columns, three components 1, 2, 3 at 1 x 1 with tables 0, 1, 1
    EXPECT_EQ(h.sof, (std::vector<std::uint8_t>{8, 0, 48, 0, 64, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
  }
}

TEST(JpegEncoder, FfmpegDecodesTheColours) {
  test::TempDir dir;
  const std::uint32_t w = 320, h = 200;
  auto f = encode_jpeg_frame(desktop_picture(w, h, 0), 62);
  ASSERT_TRUE(f.ok());
  test::write_file(dir / "frame.jpg", std::string(f.value().data.begin(), f.value().data.end()));
  const auto rgb = ffmpeg_rgb(dir / "frame.jpg");
  ASSERT_EQ(rgb.size(), std::size_t{w} * h * 3);
  // A tolerance of 4, tighter than the H.264 check, at 62, the lowest of the preset qualities.
  expect_colour(rgb, w, h, 0, w / 4, h / 4, kRed, 4);
  expect_colour(rgb, w, h, 0, w * 3 / 4, h / 4, kBlue, 4);
}

TEST(JpegEncoder, EncoderFailureIsReported) {
  RgbaImage huge;
  // The failure must come back as an error result carrying the library's text after the prefix.
  huge.resize(65536, 2);
  auto f = encode_jpeg_frame(huge, 75);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), "jpeg encode failed: Maximum supported image dimension is 65500 pixels");
}

}  // namespace
}  // namespace quorvel
