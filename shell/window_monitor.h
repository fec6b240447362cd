#pragma once
// Which monitor a window is on. A windowed or maximised window belongs to no monitor of its own
// (only a full-screen one does), yet its frames are shown at the refresh rate of the one it sits
// on: the one holding the most of it.
#include <vector>

// A rectangle in the desktop's screen coordinates.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Index into `monitors` of the one holding the most of `window` (the first of equals); -1 when
// none holds any of it (off every screen, or no size).
int monitor_holding(const std::vector<ScreenRect>& monitors, const ScreenRect& window);
