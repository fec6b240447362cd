#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "tests/world/map_areas.h"
#include "world/map_data.h"

namespace {

MapPolygon ring(std::vector<MapPoint> points) {
  MapPolygon polygon;
  polygon.points = std::move(points);
  polygon.triangulate();
  return polygon;
}

void expect_points(const std::vector<MapPoint>& got, const std::vector<MapPoint>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].x, want[i].x) << "point " << i;
    EXPECT_EQ(got[i].y, want[i].y) << "point " << i;
  }
}

TEST(Triangulate, UnitSquaresGiveTheSameTrianglesInOrderWhateverTheWinding) {
  // Counter-clockwise: the first ear is at position 0 (A = last point, B = first, C = second).
  expect_points(ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}}).triangles,
                {{0, 1}, {0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}});
  // Clockwise: clipped just as completely.
  expect_points(ring({{0, 0}, {0, 1}, {1, 1}, {1, 0}}).triangles,
                {{1, 0}, {0, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 1}});
}

TEST(Triangulate, ConcaveLGivesFourTrianglesOfAreaThree) {
  for (bool reversed : {false, true}) {
    std::vector<MapPoint> l = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    if (reversed) std::reverse(l.begin(), l.end());
    const MapPolygon polygon = ring(l);
    EXPECT_EQ(polygon.triangles.size(), 12u) << "reversed " << reversed;
    EXPECT_DOUBLE_EQ(triangles_area(polygon.triangles), 3.0) << "reversed " << reversed;
  }
}

TEST(Triangulate, DegenerateRingsGiveNoTrianglesAndStopAtOnce) {
  EXPECT_TRUE(ring({{0, 0}, {1, 1}}).triangles.empty());
  std::vector<MapPoint> line;
  for (int i = 0; i < 3000; ++i) line.push_back({float(i) * 0.01f, float(i) * 0.01f});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ring(line).triangles.empty());
  // n * n passes over 3000 collinear points would take minutes; one pass takes milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Triangulate, PinchedRingKeepsTheTrianglesFoundBeforeItGetsStuck) {
  // A triangle and a square touching at (1, 1), walked as one ring through the pinch point twice.
  // Every ear next to the pinch has the point's twin on its edge, so clipping stops after the
  // square's free corner.
  expect_points(ring({{0, 0}, {1, 1}, {2, 0}, {3, 1}, {2, 2}, {1, 1}, {0, 2}}).triangles, {{2, 0}, {3, 1}, {2, 2}});
  EXPECT_TRUE(ring({{0, 0}, {1, 1}, {2, 0}, {2, 2}, {1, 1}, {0, 2}}).triangles.empty());
}

}  // namespace
