// The capture thread's H.264 encoder (OpenH264), kept alive from frame to frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture/capture_preset.h"
#include "capture/encoded_frame.h"
#include "common/rgba_image.h"

class ISVCEncoder;

namespace quorvel {

// An IDR picture is forced whenever frame_index is a multiple of this.
inline constexpr std::uint32_t KEYFRAME_INTERVAL = 12;

// True when an Annex-B byte string holds an IDR slice (NAL type 5) or a
// sequence parameter set (type 7).
bool contains_idr_or_sps(std::span<const std::uint8_t> bytes);

class H264Encoder {
 public:
  H264Encoder() = default;
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // One access unit, or nothing when no encoder could be made, OpenH264
  // failed or skipped the picture: the caller then sends JPEG. Never an error.
  std::optional<EncodedFrame> encode_h264_frame(const RgbaImage& picture, const CapturePreset& preset,
                                                bool keyframe_request, std::uint32_t frame_index);

  // Uninitialises and destroys the encoder, if there is one.
  void drop_encoder();

  bool has_encoder() const { return encoder_ != nullptr; }
  // How many encoders this state has made so far.
  int encoders_made() const { return encoders_made_; }

 private:
  struct Settings {
    int target_bitrate;
    float max_frame_rate;
    bool screen_content;
  };
  bool initialise(std::uint32_t width, std::uint32_t height);

  ISVCEncoder* encoder_ = nullptr;
  bool initialised_ = false;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  Settings settings_{};
  int encoders_made_ = 0;
  std::vector<std::uint8_t> i420_;
};

}  // namespace quorvel
