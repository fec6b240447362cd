#include "shell/frame_pacer.h"

#include <algorithm>
#include <cmath>

namespace {

// A swap may return a little before or after the refresh it waited for.
constexpr double kBeatTolerance = 0.1;  // of a period
// A driver may let a swap or two through at once while its queue fills: only this many
// back-to-back frames in a row that end off the beat show that vsync does not hold the swaps.
constexpr int kOffBeatFramesWithoutVsync = 3;

}  // namespace

FramePacer::FramePacer(double refresh_hz) : period_(1.0 / (refresh_hz > 0 ? refresh_hz : 60.0)) {}

void FramePacer::frame_began(double now) {
  back_to_back_ = started_ && !waited_;
  if (!started_) last_input_ = now;  // the first frames settle the layout: drawn at the full rate
  started_ = true;
  start_ = now;
}

NextFrame FramePacer::frame_ended(double now, const FrameActivity& activity) {
  const double elapsed = std::max(0.0, now - start_);
  const double tolerance = kBeatTolerance * period_;
  if (back_to_back_ && !vsync_missing_) {
    // Begun at the previous swap's refresh, a frame that vsync holds ends on a later refresh.
    const double beats = std::max(1.0, std::round(elapsed / period_));
    const bool off_beat = std::fabs(elapsed - beats * period_) > tolerance;
    off_beat_frames_ = off_beat ? off_beat_frames_ + 1 : 0;
    vsync_missing_ = off_beat_frames_ >= kOffBeatFramesWithoutVsync;
  }
  if (activity.input) last_input_ = now;

  NextFrame next{now, now};
  if (vsync_missing_) {
    const double periods = std::max(1.0, std::ceil((elapsed - tolerance) / period_));
    const double deadline = start_ + periods * period_;
    if (deadline - now > tolerance) next.earliest = deadline;
  }
  const bool busy = activity.input || activity.new_data || now - last_input_ < kInputLinger;
  if (!busy) {
    const double idle_frame = start_ + std::min(1.0 / kIdleRate, std::max(0.0, activity.changes_in));
    next.latest = std::max(next.earliest, idle_frame);
  } else {
    next.latest = next.earliest;
  }
  waited_ = next.latest > now;
  return next;
}
