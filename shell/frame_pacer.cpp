#include "shell/frame_pacer.h"

#include <algorithm>
#include <cmath>

namespace {

// A swap may return a little before or after the refresh it waited for.
constexpr double kBeatTolerance = 0.1;  // of a period
// A driver may let a swap or two through at once while its queue fills, and the frames after
// them keep the beat again: only this many back-to-back frames in a row that end off the beat,
// with no beat of their own among the latest of them, show that vsync does not hold the swaps.
constexpr int kOffBeatFramesWithoutVsync = 6;
// How late the look's frame begins, in beats: well clear of the tolerance, and small enough that
// a vsync'd frame of up to one and a half beats still ends on the beat it would have.
constexpr double kLookDelay = 0.25;

double period_of(double refresh_hz) { return 1.0 / (refresh_hz > 0 ? refresh_hz : 60.0); }

// How far `span` lies from a whole number of `beat`s (`fewest` of them at least), in beats.
double off_the_beat(double span, double beat, double fewest = 0) {
  const double beats = span / beat;
  return std::fabs(beats - std::max(fewest, std::round(beats)));
}

}  // namespace

FramePacer::FramePacer(double refresh_hz) : period_(period_of(refresh_hz)), beat_(period_) {}

void FramePacer::set_refresh_rate(double refresh_hz) {
  const double period = period_of(refresh_hz);
  if (period == period_) return;
  period_ = beat_ = period;
  off_beat_frames_ = 0;
  looking_ = false;
}

void FramePacer::frame_began(double now) {
  back_to_back_ = started_ && !waited_;
  if (!started_) last_input_ = now;  // the first frames settle the layout: drawn at the full rate
  started_ = true;
  start_ = now;
}

bool FramePacer::off_beat_frame(double length) {
  off_beat_lengths_[off_beat_frames_ % kSteadyRun] = length;
  if (++off_beat_frames_ < kSteadyRun) return false;
  const double shortest = *std::min_element(off_beat_lengths_.begin(), off_beat_lengths_.end());
  bool steady = shortest > 0;
  for (double other : off_beat_lengths_) steady = steady && off_the_beat(other, shortest) <= kBeatTolerance;
  if (steady) {
    look_beat_ = shortest;
    off_beat_frames_ = 0;
    return true;
  }
  vsync_missing_ = off_beat_frames_ >= kOffBeatFramesWithoutVsync;
  return false;
}

void FramePacer::judge_look(double now) {
  // Begun near a beat after all (the loop woke late), the frame tells nothing: the off-beat
  // frames are counted anew.
  if (off_the_beat(start_ - look_from_, look_beat_) < 2 * kBeatTolerance) return;
  if (off_the_beat(now - look_from_, look_beat_) <= kBeatTolerance) beat_ = look_beat_;
  else vsync_missing_ = true;
}

NextFrame FramePacer::frame_ended(double now, const FrameActivity& activity) {
  const double elapsed = std::max(0.0, now - start_);
  bool look = false;
  if (looking_) {
    looking_ = false;
    judge_look(now);
  } else if (back_to_back_ && !vsync_missing_) {
    // Begun at the previous swap's refresh, a frame that vsync holds ends on a later refresh.
    if (off_the_beat(elapsed, beat_, 1) > kBeatTolerance) look = off_beat_frame(elapsed);
    else off_beat_frames_ = 0;
  }
  if (activity.input) last_input_ = now;

  NextFrame next{now, now};
  if (look) {
    looking_ = true;
    look_from_ = now;
    next.earliest = next.latest = now + kLookDelay * look_beat_;
    waited_ = true;
    return next;
  }
  const double tolerance = kBeatTolerance * period_;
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
