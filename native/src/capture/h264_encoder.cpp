/*
 * Keeps one OpenH264 encoder alive across frames: encode_h264_frame creates it lazily, converts
 * the picture to I420 in a reused buffer, initialises on first use with the current size and
 * settings, and joins every NAL of the result into one access unit. A size change, a failed
 * initialise or a failed encode drops the encoder, so the next call starts afresh.
 * contains_idr_or_sps scans the output for start codes to mark key frames.
 */
#include "capture/h264_encoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>

#include "capture/i420.h"

namespace quorvel {

bool contains_idr_or_sps(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n < 5) return false;
  std::size_t i = 0;
  // Stopping at n - 5 keeps header, at most i + 4, inside the bytes.
  while (i <= n - 5) {
    std::size_t header;
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) {
      header = i + 4;
    } else if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      header = i + 3;
    } else {
      ++i;
      continue;
    }
    // The low five bits of the byte after a start code are the NAL type; 00 00 00 01 67 gives 0x67
    // & 0x1F = 7.
    const int type = b[header] & 0x1F;
    if (type == 5 || type == 7) return true;
    i = header + 1;
  }
  return false;
}

H264Encoder::~H264Encoder() { drop_encoder(); }

void H264Encoder::drop_encoder() {
  if (encoder_ == nullptr) return;
  encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
  encoder_ = nullptr;
  initialised_ = false;
}

bool H264Encoder::initialise(std::uint32_t width, std::uint32_t height) {
  // A refusal here ends in nothing from encode_h264_frame, so such pictures go out as JPEG.
  if (std::max(width, height) > 3840) return false;  // Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical

  SEncParamExt p;
  std::memset(&p, 0, sizeof p);
  if (encoder_->GetDefaultParams(&p) != 0) return false;
  p.iUsageType = settings_.screen_content ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = static_cast<int>(width);
  p.iPicHeight = static_cast<int>(height);
  p.iTargetBitrate = settings_.target_bitrate;
  p.iRCMode = RC_QUALITY_MODE;
  p.fMaxFrameRate = settings_.max_frame_rate;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = static_cast<int>(width);
  layer.iVideoHeight = static_cast<int>(height);
  layer.fFrameRate = settings_.max_frame_rate;
  layer.iSpatialBitrate = settings_.target_bitrate;
  layer.iMaxSpatialBitrate = settings_.target_bitrate;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 1;
  // The pictures are BT.601 studio range: say so, or browsers decode them as BT.709.
  layer.bVideoSignalTypePresent = true;
  layer.uiVideoFormat = VF_UNDEF;
  layer.bFullRange = false;
  layer.bColorDescriptionPresent = true;
  layer.uiColorPrimaries = CP_SMPTE170M;
  layer.uiTransferCharacteristics = TRC_SMPTE170M;
  layer.uiColorMatrix = CM_SMPTE170M;
  p.iComplexityMode = MEDIUM_COMPLEXITY;
  p.uiIntraPeriod = 0;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bEnableFrameSkip = true;
  p.iMaxQp = 51;
  p.iMinQp = 0;
  p.bEnableLongTermReference = false;
  p.iLtrMarkPeriod = 30;
  p.iMultipleThreadIdc = 0;
  p.iLoopFilterDisableIdc = 0;
  p.bEnableDenoise = false;
  p.bEnableBackgroundDetection = true;
  p.bEnableAdaptiveQuant = true;
  p.bEnableSceneChangeDetect = true;

  int trace = WELS_LOG_QUIET;
  // Quiet before initialising too, or it reports the screen-content adjustments on stderr.
  encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  if (encoder_->InitializeExt(&p) != 0) return false;
  if (encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace) != 0) return false;
  int format = videoFormatI420;
  if (encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != 0) return false;
  initialised_ = true;
  return true;
}

std::optional<EncodedFrame> H264Encoder::encode_h264_frame(const RgbaImage& picture, const CapturePreset& preset,
                                                            bool keyframe_request, std::uint32_t frame_index) {
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  // A new size needs a new encoder, which is initialised later at that size.
  if (w != width_ || h != height_) {
    drop_encoder();
    width_ = w;
    height_ = h;
  }
  if (encoder_ == nullptr) {
    // Settings come from the preset only when an encoder is made, so a preset change reaches it
    // only after drop_encoder.
    settings_ = {static_cast<int>(preset.target_bitrate), static_cast<float>(preset.fps), true};
    if (WelsCreateSVCEncoder(&encoder_) != 0 || encoder_ == nullptr) {
      encoder_ = nullptr;
      // A second creation attempt follows; if it succeeds, initialise uses this fallback bitrate,
      // a zero frame rate and camera usage.
      settings_ = {120'000, 0.0f, false};
      if (WelsCreateSVCEncoder(&encoder_) != 0 || encoder_ == nullptr) {
        encoder_ = nullptr;
        return std::nullopt;
      }
    }
    ++encoders_made_;
    initialised_ = false;
  }

  // With frame_index counting from 0, frames 0, 12, 24 and so on are forced key frames.
  const bool forced = keyframe_request || frame_index % KEYFRAME_INTERVAL == 0;
  // A fresh encoder refuses this before its first picture; its first picture is an IDR anyway.
  if (forced && initialised_) encoder_->ForceIntraFrame(true);

  i420_.resize(i420_size(w, h));
  rgba_to_i420(picture.pixels.data(), w, h, i420_.data());

  // A failed initialise drops the encoder, so the next frame creates one and tries again.
  if (!initialised_ && !initialise(w, h)) {
    drop_encoder();
    return std::nullopt;
  }

  SSourcePicture src;
  std::memset(&src, 0, sizeof src);
  src.iColorFormat = videoFormatI420;
  src.iPicWidth = static_cast<int>(w);
  src.iPicHeight = static_cast<int>(h);
  src.iStride[0] = static_cast<int>(w);
  src.iStride[1] = static_cast<int>(w / 2);
  src.iStride[2] = static_cast<int>(w / 2);
  src.pData[0] = i420_.data();
  // The planes follow i420_size's layout: for 1280 x 720, U starts at 921600 and V at 921600 + 640
  // * 360 = 1152000.
  src.pData[1] = i420_.data() + static_cast<std::size_t>(w) * h;
  src.pData[2] = src.pData[1] + static_cast<std::size_t>(w / 2) * (h / 2);
  src.uiTimeStamp = 0;

  SFrameBSInfo info;
  std::memset(&info, 0, sizeof info);
  if (encoder_->EncodeFrame(&src, &info) != 0) {
    drop_encoder();
    return std::nullopt;
  }

  EncodedFrame frame{"h264", {}, false};
  // The count is capped at the size of sLayerInfo before that array is indexed.
  const int layers = std::min(info.iLayerNum, MAX_LAYER_NUM_OF_FRAME);
  for (int l = 0; l < layers; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    std::size_t offset = 0;
    for (int n = 0; n < layer.iNalCount; ++n) {
      const auto len = static_cast<std::size_t>(layer.pNalLengthInByte[n]);
      // A layer's NALs lie back to back in pBsBuf, so offset advances by each length.
      frame.data.insert(frame.data.end(), layer.pBsBuf + offset, layer.pBsBuf + offset + len);
      offset += len;
    }
  }
  if (frame.data.empty()) return std::nullopt;  // skipped: the encoder stays
  // A forced frame is marked as a key frame without inspection; otherwise an IDR slice or SPS in
  // the output marks it, as on the first picture.
  frame.keyframe = forced || contains_idr_or_sps(frame.data);
  return frame;
}

}  // namespace quorvel
