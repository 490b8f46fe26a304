// Starts capture turns at most once per frame interval, never catching up.
#pragma once

#include <chrono>
#include <functional>

namespace quorvel {

struct PaceClock {
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  std::function<time_point()> now;
  std::function<void(duration)> sleep_for;

  static PaceClock system();
};

class FramePacer {
 public:
  // The first deadline is the start time, so the first turn starts at once.
  explicit FramePacer(PaceClock clock);

  // Sleeps until the deadline when it lies ahead, then sets the next deadline
  // to now (read after the sleep) plus `interval`. A turn that overran is
  // followed by the next one without a pause.
  void pace_frame(std::chrono::milliseconds interval);

 private:
  PaceClock clock_;
  PaceClock::time_point deadline_;
};

}  // namespace quorvel
