#include "shell/window_monitor.h"

#include <algorithm>
#include <cstdint>

namespace {

int64_t overlap(const ScreenRect& a, const ScreenRect& b) {
  const int64_t w = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) - std::max(a.x, b.x);
  const int64_t h = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

int monitor_holding(const std::vector<ScreenRect>& monitors, const ScreenRect& window) {
  int best = -1;
  int64_t most = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const int64_t area = overlap(monitors[i], window);
    if (area > most) {
      most = area;
      best = static_cast<int>(i);
    }
  }
  return best;
}
