#include <cmath>
#include <cstddef>

#include "world/map_data.h"

namespace {

// True when p lies inside triangle abc or on one of its edges; a degenerate triangle holds nothing.
bool inside_triangle(const MapPoint& a, const MapPoint& b, const MapPoint& c, const MapPoint& p) {
  const float den = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
  if (std::fabs(den) < 1e-6f) return false;
  const float l1 = ((b.y - c.y) * (p.x - c.x) + (c.x - b.x) * (p.y - c.y)) / den;
  const float l2 = ((p.x - c.x) * (c.y - a.y) + (a.x - c.x) * (p.y - c.y)) / den;
  const float l3 = 1.0f - l1 - l2;
  return l1 >= 0 && l2 >= 0 && l3 >= 0;
}

}  // namespace

void MapPolygon::triangulate() {
  const size_t n = points.size();
  if (n <= 2) return;

  double twice_area = 0;
  for (size_t i = 0; i < n; ++i) {
    const MapPoint& p = points[i];
    const MapPoint& q = points[(i + 1) % n];
    twice_area += double(p.x) * double(q.y) - double(q.x) * double(p.y);
  }
  const bool ccw = twice_area > 0;

  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;

  // Each pass clips the first ear it finds. A pass that finds none leaves the ring unchanged, so
  // every later pass would find none either: stop there instead of spinning through n * n passes.
  while (v.size() > 2) {
    const size_t m = v.size();
    bool clipped = false;
    for (size_t i = 0; i < m && !clipped; ++i) {
      const MapPoint& a = points[v[(m - 1 + i) % m]];
      const MapPoint& b = points[v[i]];
      const MapPoint& c = points[v[(i + 1) % m]];
      const float cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
      if (std::fabs(cross) < 1e-7f) continue;
      if (ccw ? cross <= 0 : cross >= 0) continue;
      bool ear = true;
      for (size_t j = 0; j < m && ear; ++j) {
        if (j == i || j == (m - 1 + i) % m || j == (i + 1) % m) continue;
        if (inside_triangle(a, b, c, points[v[j]])) ear = false;
      }
      if (!ear) continue;
      triangles.push_back(a);
      triangles.push_back(b);
      triangles.push_back(c);
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      clipped = true;
    }
    if (!clipped) break;
  }
}
