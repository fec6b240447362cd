#include "world/geojson_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/world/map_areas.h"

namespace {

std::string feature(const std::string& name, const std::string& code, const std::string& geometry) {
  return R"({"type":"Feature","properties":{"NAME":")" + name + R"(","GU_A3":")" + code +
         R"("},"geometry":)" + geometry + "}";
}

std::string collection(const std::string& features) { return R"({"type":"FeatureCollection","features":[)" + features + "]}"; }

std::string polygon(const std::string& ring) { return R"({"type":"Polygon","coordinates":[)" + ring + "]}"; }

TEST(ReadCountries, RingCleanUp) {
  struct Case {
    const char* what;
    const char* ring;
    size_t points;
    size_t triangle_points;
  };
  const Case cases[] = {
      {"closed square", "[[0,0],[1,0],[1,1],[0,1],[0,0]]", 4, 6},
      {"open square", "[[0,0],[1,0],[1,1],[0,1]]", 4, 6},
      {"repeated points dropped", "[[0,0],[0,0],[1,0],[1,0.00000001],[1,1],[0,1],[0,0]]", 4, 6},
      {"two points left: no polygon", "[[0,0],[1,0],[1,0],[0,0]]", 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<Country> countries;
    std::vector<MapSegment> segments;
    const auto result = read_countries(collection(feature("A", "AAA", polygon(c.ring))), countries, segments);
    ASSERT_TRUE(result.complete) << c.what << ": " << result.error;
    ASSERT_EQ(countries.size(), 1u) << c.what;
    if (c.points == 0) {
      EXPECT_TRUE(countries[0].polygons.empty()) << c.what;
      EXPECT_TRUE(segments.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(countries[0].polygons.size(), 1u) << c.what;
    EXPECT_EQ(countries[0].polygons[0].points.size(), c.points) << c.what;
    EXPECT_EQ(countries[0].polygons[0].triangles.size(), c.triangle_points) << c.what;
    EXPECT_EQ(segments.size(), c.points) << c.what;
  }
}

TEST(ReadCountries, TwoSquaresSharingAnEdgeGiveSevenSegmentsOneShared) {
  // The shared edge x = 1 runs upwards in the first square and downwards in the second.
  const std::string text =
      collection(feature("West", "WWW", polygon("[[0,0],[1,0],[1,1],[0,1],[0,0]]")) + "," +
                 feature("East", "EEE", R"({"type":"MultiPolygon","coordinates":[[[[1,0],[1,1],[2,1],[2,0],[1,0]]]]})"));
  std::vector<Country> countries;
  std::vector<MapSegment> segments;
  ASSERT_TRUE(read_countries(text, countries, segments).complete);
  ASSERT_EQ(countries.size(), 2u);
  ASSERT_EQ(segments.size(), 7u);
  int shared = 0;
  for (const MapSegment& s : segments) {
    EXPECT_TRUE(s.points[0].x < s.points[1].x || (s.points[0].x == s.points[1].x && s.points[0].y < s.points[1].y));
    if (s.use_count == 2) {
      ++shared;
      EXPECT_EQ(s.points[0].x, 1.0f);
      EXPECT_EQ(s.points[0].y, 0.0f);
      EXPECT_EQ(s.points[1].x, 1.0f);
      EXPECT_EQ(s.points[1].y, 1.0f);
    } else {
      EXPECT_EQ(s.use_count, 1);
    }
  }
  EXPECT_EQ(shared, 1);
}

TEST(ReadCountries, PointGeometryGivesACountryWithoutPolygons) {
  std::vector<Country> countries;
  std::vector<MapSegment> segments;
  ASSERT_TRUE(read_countries(collection(feature("Dot", "DOT", R"({"type":"Point","coordinates":[1,2]})")), countries, segments).complete);
  ASSERT_EQ(countries.size(), 1u);
  EXPECT_EQ(countries[0].name, "Dot");
  EXPECT_TRUE(countries[0].polygons.empty());
  EXPECT_TRUE(segments.empty());
}

// Antarctica as the map data draws it: a coast wholly south of -60 from -180 to 180, closed along
// the pole (here with points along the pole line too). The fill covers the whole ring down to the
// pole, and the edges keep their coordinates.
TEST(ReadCountries, AntarcticaIsFilledDownToThePoleAsRead) {
  const std::string ring =
      "[[-180,-70],[-120,-66],[-60,-64],[0,-70],[60,-67],[120,-66],[180,-70],"
      "[180,-90],[90,-90],[0,-90],[-90,-90],[-180,-90],[-180,-70]]";
  std::vector<Country> countries;
  std::vector<MapSegment> segments;
  ASSERT_TRUE(read_countries(collection(feature("Antarctica", "ATA", polygon(ring))), countries, segments).complete);
  ASSERT_EQ(countries[0].polygons.size(), 1u);
  const MapPolygon& p = countries[0].polygons[0];
  ASSERT_EQ(p.points.size(), 12u);
  // Six 60-degree trapezoids from the coast down to the pole: the points stay where they were read.
  EXPECT_DOUBLE_EQ(ring_area(p.points), 60.0 * (22 + 25 + 23 + 21.5 + 23.5 + 22));
  EXPECT_NEAR(triangles_area(p.triangles), ring_area(p.points), 1e-3) << "the fill covers the whole ring";
  float southmost = 0;
  for (const MapPoint& t : p.triangles) southmost = std::min(southmost, t.y);
  EXPECT_EQ(southmost, -90.0f) << "the fill reaches the map's bottom edge";
  ASSERT_EQ(segments.size(), 12u);
  for (const MapSegment& s : segments) EXPECT_EQ(s.use_count, 1);
}

TEST(ReadCountries, BadInputStopsCleanly) {
  struct Case {
    const char* what;
    std::string text;
    bool parsed;
    size_t countries;  // kept before the bad feature
  };
  const std::string good = feature("A", "AAA", polygon("[[0,0],[1,0],[1,1]]"));
  const Case cases[] = {
      {"not JSON", "{\"features\": [", false, 99},
      {"comments refused", "// hi\n" + collection(good), false, 99},
      {"no features key", R"({"type":"FeatureCollection"})", true, 0},
      {"missing NAME", collection(good + R"(,{"properties":{"GU_A3":"B"},"geometry":{"type":"Point"}})"), true, 1},
      {"NAME a number", collection(good + R"(,{"properties":{"NAME":5,"GU_A3":"B"},"geometry":{"type":"Point"}})"), true, 1},
      {"no geometry", collection(good + R"(,{"properties":{"NAME":"B","GU_A3":"B"}})"), true, 1},
      {"coordinate a string", collection(good + "," + feature("B", "BBB", polygon(R"([[0,0],["x",0],[1,1]])"))), true, 1},
      {"short pair", collection(good + "," + feature("B", "BBB", polygon("[[0,0],[1],[1,1]]"))), true, 1},
      {"rings not an array", collection(good + "," + feature("B", "BBB", R"({"type":"Polygon","coordinates":{}})")), true, 1},
      {"features not an array", R"({"features":{}})", true, 0},
  };
  for (const Case& c : cases) {
    std::vector<Country> countries(99);
    std::vector<MapSegment> segments(3);
    const auto result = read_countries(c.text, countries, segments);
    EXPECT_EQ(result.parsed, c.parsed) << c.what;
    EXPECT_EQ(countries.size(), c.countries) << c.what;
    if (!c.parsed) {
      EXPECT_EQ(segments.size(), 3u) << c.what;  // untouched
    } else if (c.countries == 1) {
      EXPECT_FALSE(result.complete) << c.what;
      EXPECT_FALSE(result.error.empty()) << c.what;
      EXPECT_TRUE(segments.empty()) << c.what;
    }
  }
}

std::string place(const std::string& name, const std::string& country, long long population, bool capital,
                  double lon = 2.35, double lat = 48.86) {
  return R"({"type":"Feature","properties":{"NAME":")" + name + R"(","ADM0NAME":")" + country +
         R"(","POP_MAX":)" + std::to_string(population) + R"(,"FEATURECLA":")" +
         (capital ? "Admin-0 capital" : "Populated place") + R"("},"geometry":{"type":"Point","coordinates":[)" +
         std::to_string(lon) + "," + std::to_string(lat) + "]}}";
}

TEST(ReadPlaces, FourPerCountryPlusCapitals) {
  // Eight places of one country, given out of order; capitals rank 6th and 8th by population.
  std::string features;
  const int populations[] = {500, 800, 100, 700, 300, 600, 400, 200};
  for (int p : populations) {
    if (!features.empty()) features += ",";
    features += place("P" + std::to_string(p), "Land", p, p == 300 || p == 100);
  }
  features += "," + place("Solo", "Another", 5, false);
  std::vector<Place> places;
  ASSERT_TRUE(read_places(collection(features), places).complete);
  std::vector<std::string> names;
  for (const Place& p : places) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Solo", "P800", "P700", "P600", "P500", "P300", "P100"}));
  EXPECT_TRUE(places.back().capital);
  EXPECT_DOUBLE_EQ(places[0].lon, 2.35);
  EXPECT_DOUBLE_EQ(places[0].lat, 48.86);
}

TEST(ReadPlaces, BadInputStopsCleanly) {
  struct Case {
    const char* what;
    std::string text;
    bool parsed;
    size_t places;
  };
  const std::string good = place("A", "Land", 1, false) + "," + place("B", "Land", 2, false);
  const Case cases[] = {
      {"not JSON", "nope", false, 7},
      {"no features", "{}", true, 0},
      {"population a string", collection(good + R"(,{"properties":{"NAME":"C","ADM0NAME":"L","POP_MAX":"9","FEATURECLA":"x"},"geometry":{"coordinates":[1,2]}})"), true, 2},
      {"population too large", collection(good + "," + place("C", "L", 99999999999LL, false)), true, 2},
      {"no coordinates", collection(good + R"(,{"properties":{"NAME":"C","ADM0NAME":"L","POP_MAX":9,"FEATURECLA":"x"},"geometry":{}})"), true, 2},
  };
  for (const Case& c : cases) {
    std::vector<Place> places(7);
    const auto result = read_places(c.text, places);
    EXPECT_EQ(result.parsed, c.parsed) << c.what;
    EXPECT_FALSE(result.complete) << c.what;
    EXPECT_EQ(places.size(), c.places) << c.what;
    if (c.places == 2) {
      EXPECT_EQ(places[0].name, "A") << c.what;  // unsorted: file order
    }
  }
}

}  // namespace
