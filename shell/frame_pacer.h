#pragma once
// Frame pacing where the display does not honour vsync (a virtual display, some remote
// sessions): swaps then return at once and an idle window would draw hundreds of frames a
// second. Vsync stays the pacer; only frames that come faster than twice the display's refresh
// rate are slowed down to one per refresh period.
class FramePacer {
 public:
  // `refresh_hz` of the display; 0 or less (unknown) counts as 60.
  explicit FramePacer(double refresh_hz = 60);

  // Called right after each buffer swap with the current time in seconds. Returns how long to
  // sleep before the next frame (0 when vsync already paced this one).
  double after_swap(double now);

  double period() const { return period_; }

 private:
  double period_;
  double frame_start_ = -1;  // when the current frame began; < 0 before the first swap
};
