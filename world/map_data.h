#pragma once
// The World map's data: country shapes split into filled triangles, the distinct ring edges that
// separate coastlines from land borders, and the populated places shown on the map.
#include <string>
#include <vector>

struct MapPoint {
  float x = 0;  // longitude, degrees
  float y = 0;  // latitude, degrees
};

struct MapPolygon {
  std::vector<MapPoint> points;     // one cleaned ring (outer or hole), not closed
  std::vector<MapPoint> triangles;  // three consecutive points per filled triangle

  // Fills `triangles` from `points` by ear clipping; a ring that cannot be clipped whole keeps
  // the triangles found before the first pass that found no ear.
  void triangulate();
};

struct Country {
  std::string name;  // "NAME"
  std::string code;  // "GU_A3"
  std::vector<MapPolygon> polygons;
};

// One distinct ring edge, its smaller endpoint first (by longitude, then latitude).
struct MapSegment {
  MapPoint points[2];
  int use_count = 0;  // 1 = coastline, 2 or more = shared land border
};

struct Place {
  std::string name;     // "NAME"
  std::string country;  // "ADM0NAME"
  double lat = 0;
  double lon = 0;
  int population = 0;  // "POP_MAX"
  bool capital = false;  // "FEATURECLA" is "Admin-0 capital"
};
