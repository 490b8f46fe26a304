/*
 * Paces turns on an injectable clock: with the deadline at 100 ms and now at 90 ms it sleeps 10
 * ms, and the next deadline becomes about 100 ms plus the interval.
 */
#include "capture/frame_pacer.h"

#include <thread>

namespace quorvel {

PaceClock PaceClock::system() {
  return PaceClock{[] { return std::chrono::steady_clock::now(); },
                   [](duration d) { std::this_thread::sleep_for(d); }};
}

FramePacer::FramePacer(PaceClock clock) : clock_(std::move(clock)), deadline_(clock_.now()) {}

void FramePacer::pace_frame(std::chrono::milliseconds interval) {
  auto now = clock_.now();
  if (now < deadline_) {
    clock_.sleep_for(deadline_ - now);
    now = clock_.now();
  }
  deadline_ = now + interval;
}

}  // namespace quorvel
