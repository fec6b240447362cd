// Reads the real Natural Earth 1:110m files kept beside the project (not in it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "world/geojson_reader.h"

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
    // Antarctica is outlined, not filled: its rings pulled down to the pole need no triangles.
    if (c.code == "ATA") continue;
    for (const MapPolygon& p : c.polygons) EXPECT_FALSE(p.triangles.empty()) << c.name;
  }
  EXPECT_EQ(codes.size(), 177u);
  EXPECT_TRUE(codes.count("ATA") && codes.count("FRA") && codes.count("AUS"));
  size_t borders = 0;
  for (const MapSegment& s : segments) borders += s.use_count > 1;
  EXPECT_GT(borders, 0u);
  EXPECT_LT(borders, segments.size());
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
