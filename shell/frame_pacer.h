#pragma once
// When the frame loop draws its next frame.
//
// Vsync paces the frames where the display honours it. Where it does not (a virtual display,
// software OpenGL, some remote sessions) a swap returns at once and frames would come as fast as
// they can be drawn, more of them the less else the machine does. The pacer notices that from
// frames drawn one right after the other: with vsync each of them ends a whole number of refresh
// periods after it began. Once it has seen that vsync does not, it holds the frames to the refresh
// period by deadline: the next frame begins at this one's start plus the first whole number of
// periods not yet past, as vsync would let it. While vsync paces the swaps it never waits itself.
//
// The rate it is told may not be the one the swaps keep (the window on another monitor than the
// one asked, a mode reported wrong). Frames that keep a steady beat of their own, off the told
// one, are either vsync'd at another rate or frames that simply take that long each; one look
// tells which: the next frame begins a quarter of that beat late. Vsync still ends it on the
// beat, a swap that returns at once ends it a quarter off. Vsync'd, the swaps' beat replaces the
// told one and no wait follows.
//
// While nothing on screen changes and the user does nothing, the window is drawn only a few times
// a second. Input, new data from another thread and the next picture of an animation bring the
// next frame at once (at the refresh rate at most); after input the full rate holds for a while,
// since the GUI shows some of its answers a little later (hover delays, a popup's first frames).
#include <array>
#include <limits>

// What the loop tells the pacer about the frame that just ended.
struct FrameActivity {
  bool input = false;     // the user did something since the previous frame, or holds a button
  bool new_data = false;  // another thread asked for a redraw while this frame was drawn
  // Something drawn in this frame changes by itself this many seconds after the frame began.
  double changes_in = std::numeric_limits<double>::infinity();
};

// When the next frame begins (times in seconds, as given to the pacer): not before `earliest`;
// between `earliest` and `latest` as soon as input or new data comes; at `latest` at the latest.
struct NextFrame {
  double earliest = 0;
  double latest = 0;
};

class FramePacer {
 public:
  static constexpr double kIdleRate = 10;      // frames a second while nothing changes
  static constexpr double kInputLinger = 1.0;  // seconds of full rate after the last input

  // `refresh_hz` of the display; 0 or less (unknown) counts as 60.
  explicit FramePacer(double refresh_hz = 60);
  // The window went to a display with this refresh rate (0 or less counts as 60). Whether vsync
  // holds the swaps is not learned anew: that is the driver's, not the display's.
  void set_refresh_rate(double refresh_hz);

  // At the top of each frame, with the current time.
  void frame_began(double now);
  // Right after the frame's buffer swap returned, with the current time.
  NextFrame frame_ended(double now, const FrameActivity& activity);

  // Of the told rate: the pace the pacer keeps where vsync does not.
  double period() const { return period_; }
  // True once frames showed that vsync does not hold the swaps (the pacer then does).
  bool paces_swaps() const { return vsync_missing_; }

 private:
  static constexpr int kSteadyRun = 3;  // off-beat frames whose lengths show a beat of their own
  bool off_beat_frame(double length);  // true: the next frame is to begin late
  void judge_look(double now);

  double period_;
  double beat_;  // what back-to-back frames are checked against: the period until swaps showed another
  bool started_ = false;
  double start_ = 0;                                           // when the current frame began
  double last_input_ = -std::numeric_limits<double>::infinity();  // start-up counts as input
  bool waited_ = false;       // the previous frame's NextFrame asked the loop to wait
  bool back_to_back_ = false;  // the current frame began right after the previous swap
  int off_beat_frames_ = 0;   // back-to-back frames in a row that ended off the refresh beat
  std::array<double, kSteadyRun> off_beat_lengths_{};  // the latest of them, by frame count
  bool looking_ = false;      // the current frame began late to tell vsync from steady frames
  double look_from_ = 0;      // the swap before the late frame
  double look_beat_ = 0;      // the beat the off-beat frames kept, which the late frame tests
  bool vsync_missing_ = false;
};
