// The compact JSON forms of a HostFrame that the page receives.
#pragma once

#include <string>

#include "capture/host_frame.h"

namespace quorvel {

// {"width":W,"height":H,"codec":"...","keyframe":B,"seq":N}: the payload of
// "host-frame-ready".
std::string host_frame_ready_json(const HostFrame& frame);

// {"width":W,"height":H,"codec":"...","keyframe":B,"data":[0,1,...],"seq":N}:
// written straight into one string sized up front, since a frame has tens of
// thousands of bytes.
std::string host_frame_answer_json(const HostFrame& frame);

}  // namespace quorvel
