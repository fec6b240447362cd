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
// While nothing on screen changes and the user does nothing, the window is drawn only a few times
// a second. Input, new data from another thread and the next picture of an animation bring the
// next frame at once (at the refresh rate at most); after input the full rate holds for a while,
// since the GUI shows some of its answers a little later (hover delays, a popup's first frames).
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

  // At the top of each frame, with the current time.
  void frame_began(double now);
  // Right after the frame's buffer swap returned, with the current time.
  NextFrame frame_ended(double now, const FrameActivity& activity);

  double period() const { return period_; }
  // True once frames showed that vsync does not hold the swaps (the pacer then does).
  bool paces_swaps() const { return vsync_missing_; }

 private:
  double period_;
  bool started_ = false;
  double start_ = 0;                                           // when the current frame began
  double last_input_ = -std::numeric_limits<double>::infinity();  // start-up counts as input
  bool waited_ = false;       // the previous frame's NextFrame asked the loop to wait
  bool back_to_back_ = false;  // the current frame began right after the previous swap
  int off_beat_frames_ = 0;   // back-to-back frames in a row that ended off the refresh beat
  bool vsync_missing_ = false;
};
