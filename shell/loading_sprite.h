#pragma once
// The "loading.png" animation: a strip of 34-pixel frames side by side, one turn every 0.8 s.
#include <cstdint>

inline constexpr int32_t kLoadingFrameSize = 34;
inline constexpr double kLoadingTurnSeconds = 0.8;

// The frame to show at GUI time `seconds` of a strip `sheet_width` pixels wide; -1 when the
// strip is narrower than one frame (nothing to draw).
int loading_sprite_frame(double seconds, int32_t sheet_width);
// Seconds from GUI time `seconds` until the strip shows its next frame (for a strip of at least
// one frame).
double loading_sprite_next_change(double seconds, int32_t sheet_width);
