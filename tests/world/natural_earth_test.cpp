// Reads the real Natural Earth 1:110m files kept beside the project (not in it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/world/map_areas.h"
#include "world/geojson_reader.h"
#include "world/map_layers.h"

namespace {

std::filesystem::path data_dir() {
  if (const char* dir = std::getenv("VEXALON_SHARED_DATA")) return std::filesystem::path(dir) / "natural-earth";
  return std::filesystem::path(VEXALON_SOURCE_DIR) / ".." / "shared" / "data" / "natural-earth";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NaturalEarth, EveryCountryIsReadAndFilled) {
  const auto path = data_dir() / "ne_110m_admin_0_countries.geojson";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no Natural Earth data at " << path;
  std::vector<Country> countries;
  std::vector<MapSegment> segments;
  const auto result = read_countries(read_file(path), countries, segments);
  ASSERT_TRUE(result.complete) << result.error;
  EXPECT_EQ(countries.size(), 177u);
  std::set<std::string> codes;
  for (const Country& c : countries) {
    codes.insert(c.code);
    EXPECT_FALSE(c.polygons.empty()) << c.name;
    for (size_t i = 0; i < c.polygons.size(); ++i) {
      const MapPolygon& p = c.polygons[i];
      EXPECT_FALSE(p.triangles.empty()) << c.name << " polygon " << i;
      // The fill covers the whole ring, not just some triangles of it (clipping in single
      // precision lets neighbouring triangles overlap by a hair).
      const double ring = ring_area(p.points);
      EXPECT_NEAR(triangles_area(p.triangles), ring, 1e-3 * ring) << c.name << " polygon " << i;
    }
  }
  EXPECT_EQ(codes.size(), 177u);
  EXPECT_TRUE(codes.count("ATA") && codes.count("FRA") && codes.count("AUS"));
  size_t borders = 0;
  for (const MapSegment& s : segments) borders += s.use_count > 1;
  EXPECT_GT(borders, 0u);
  EXPECT_LT(borders, segments.size());
}

// France's polygons include French Guiana: the label belongs in metropolitan France all the same.
TEST(NaturalEarth, FranceIsLabelledInMetropolitanFrance) {
  const auto path = data_dir() / "ne_110m_admin_0_countries.geojson";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no Natural Earth data at " << path;
  std::vector<Country> countries;
  std::vector<MapSegment> segments;
  ASSERT_TRUE(read_countries(read_file(path), countries, segments).complete);
  const Country* france = nullptr;
  for (const Country& c : countries)
    if (c.code == "FRA") france = &c;
  ASSERT_TRUE(france);
  ASSERT_GT(france->polygons.size(), 1u);
  MapView view;
  view.zoom = 4;
  const auto centre = country_label_centre(*france, view, {0, 0}, 1);
  ASSERT_TRUE(centre);
  // Within longitudes -5 to 8 and latitudes 42 to 51.
  const ScreenPoint north_west = project(view, 51, -5, {0, 0}, 1), south_east = project(view, 42, 8, {0, 0}, 1);
  EXPECT_GT(centre->x, north_west.x);
  EXPECT_LT(centre->x, south_east.x);
  EXPECT_GT(centre->y, north_west.y);
  EXPECT_LT(centre->y, south_east.y);
}

TEST(NaturalEarth, PlacesKeepEveryCapital) {
  const auto path = data_dir() / "ne_110m_populated_places.geojson";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no Natural Earth data at " << path;
  std::vector<Place> places;
  const auto result = read_places(read_file(path), places);
  ASSERT_TRUE(result.complete) << result.error;
  EXPECT_GT(places.size(), 150u);
  EXPECT_LE(places.size(), 243u);
  bool paris = false;
  for (const Place& p : places) paris |= p.name == "Paris" && p.capital;
  EXPECT_TRUE(paris);
}

}  // namespace
