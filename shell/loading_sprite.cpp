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
