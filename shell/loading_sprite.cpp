#include "shell/loading_sprite.h"

#include <algorithm>
#include <cmath>

int loading_sprite_frame(double seconds, int32_t sheet_width) {
  if (sheet_width < kLoadingFrameSize) return -1;
  const int frames = sheet_width / kLoadingFrameSize;
  const double phase = std::fmod(seconds, kLoadingTurnSeconds) / kLoadingTurnSeconds;
  // fmod keeps the sign of a negative time; such a phase shows the first frame.
  const int frame = static_cast<int>(std::max(0.0, phase) * frames);
  return std::min(frame, frames - 1);
}

double loading_sprite_next_change(double seconds, int32_t sheet_width) {
  const double frame_seconds = kLoadingTurnSeconds / std::max(1, sheet_width / kLoadingFrameSize);
  const double into_frame = std::max(0.0, std::fmod(seconds, frame_seconds));
  return frame_seconds - into_frame;
}
