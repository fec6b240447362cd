#pragma once
// Areas in square degrees for checking that a fill covers its ring: a ring's by the shoelace
// formula, and the sum of a triangle list's.
#include <cmath>
#include <vector>

#include "world/map_data.h"

inline double ring_area(const std::vector<MapPoint>& p) {
  double twice = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const MapPoint& a = p[i];
    const MapPoint& b = p[(i + 1) % p.size()];
    twice += double(a.x) * b.y - double(b.x) * a.y;
  }
  return std::fabs(twice) / 2;
}

inline double triangles_area(const std::vector<MapPoint>& t) {
  double sum = 0;
  for (size_t i = 0; i + 2 < t.size(); i += 3)
    sum += std::fabs((double(t[i + 1].x) - t[i].x) * (double(t[i + 2].y) - t[i].y) -
                     (double(t[i + 1].y) - t[i].y) * (double(t[i + 2].x) - t[i].x)) / 2;
  return sum;
}
