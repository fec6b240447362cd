#include "shell/frame_pacer.h"

FramePacer::FramePacer(double refresh_hz) : period_(1.0 / (refresh_hz > 0 ? refresh_hz : 60.0)) {}

double FramePacer::after_swap(double now) {
  if (frame_start_ < 0 || now < frame_start_) {
    frame_start_ = now;
    return 0;
  }
  const double elapsed = now - frame_start_;
  if (elapsed >= 0.5 * period_) {
    frame_start_ = now;
    return 0;
  }
  // Faster than twice the refresh rate: vsync did not wait, so wait out the rest of the period.
  const double wait = period_ - elapsed;
  frame_start_ = now + wait;
  return wait;
}
