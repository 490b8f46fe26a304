// The compact JSON forms of a HostFrame that the page receives: the payload of
// "host-frame-ready" and the answer of take_host_frame. Beside the host
// commands, which announce the capture thread's frames (moved from capture/,
// which now only reports to a CaptureObserver).
#pragma once

#include <string>

#include "capture/host_frame.h"

namespace quorvel::commands {

// {"width":W,"height":H,"codec":"...","keyframe":B,"seq":N}: the payload of
// "host-frame-ready".
std::string host_frame_ready_json(const HostFrame& frame);

// {"width":W,"height":H,"codec":"...","keyframe":B,"data":[0,1,...],"seq":N}:
// written straight into one string sized up front, since a frame has tens of
// thousands of bytes.
std::string host_frame_answer_json(const HostFrame& frame);

}  // namespace quorvel::commands
