// The World page's layers worked out without a window: marker sizes and hover, label centres,
// the info box's lines and the daylight tint.
#include <gtest/gtest.h>

#include <cmath>

#include "world/map_layers.h"

namespace {

Place place(const char* name, double lat, double lon, int population) {
  Place p;
  p.name = name;
  p.country = "Testland";
  p.lat = lat;
  p.lon = lon;
  p.population = population;
  return p;
}

constexpr std::time_t kDecemberNoonUtc = 1797249600;  // 2026-12-14 12:00:00 UTC

}  // namespace

TEST(MapLayers, MarkerRadiusGrowsWithZoomWithinItsLimits) {
  struct Case {
    float zoom, s, radius;
  } cases[] = {
      {1, 1, 2.0f},
      {4, 1, 4.0f * std::pow(4.0f, 0.3f)},
      {10, 1, 12.0f},  // 12.6 capped at 12 units
      {4, 2, 2 * 2 * 2 * std::pow(4.0f, 0.3f)},  // the cap grows with the UI scale
      {0.1f, 1, 1.5f},  // 0.63 raised to 1.5 pixels
  };
  for (const Case& c : cases) EXPECT_NEAR(place_radius(c.zoom, c.s), c.radius, 1e-4) << c.zoom << " " << c.s;
}

TEST(MapLayers, HoverFindsTheLastMarkedPlaceNearTheMouse) {
  MapView view;  // zoom 1, no pan
  const ScreenPoint origin{0, 0};
  const std::vector<Place> places = {place("First", 0, 0, 2'000'000), place("Second", 0, 0, 1'000'000),
                                     place("Small", 10, 10, 999'999)};
  const ScreenPoint centre = project(view, 0, 0, origin, 1);
  // Both markers sit at the same point: the later one counts.
  EXPECT_EQ(hovered_place(places, view, origin, 1, centre), 1);
  // Reach is radius + 4 units: 5.9 away is in, 6 away is out.
  EXPECT_EQ(hovered_place(places, view, origin, 1, {centre.x + 5.9f, centre.y}), 1);
  EXPECT_EQ(hovered_place(places, view, origin, 1, {centre.x + 6.0f, centre.y}), -1);
  // A place under a million has no marker and cannot be hovered.
  EXPECT_EQ(hovered_place(places, view, origin, 1, project(view, 10, 10, origin, 1)), -1);
}

TEST(MapLayers, CountryLabelSitsAtTheMeanOfItsLargestPolygonsPoints) {
  const MapPolygon wide{{{0, 0}, {20, 0}, {20, 10}, {0, 10}}, {}};         // centre (lon 10, lat 5)
  const MapPolygon island{{{-60, 0}, {-56, 0}, {-56, 4}, {-60, 4}}, {}};   // centre (-58, 2)
  const MapPolygon clockwise{{{40, 40}, {40, 70}, {80, 70}, {80, 40}}, {}};  // centre (60, 55)
  const MapPolygon thin{{{0, 30}, {100, 30}, {100, 31}, {0, 31}}, {}};     // longest, yet smaller
  struct Case {
    const char* what;
    std::vector<MapPolygon> polygons;
    float lon, lat;
  } cases[] = {
      {"one polygon: the mean of its points", {wide}, 10, 5},
      {"a small island listed first does not pull the label to sea", {island, wide}, 10, 5},
      {"nor when listed last", {wide, island}, 10, 5},
      {"the area counts whichever way a ring runs", {wide, clockwise}, 60, 55},
      {"the area counts, not the number of points or the length", {thin, wide}, 10, 5},
      {"a polygon without points is passed over", {MapPolygon{}, island}, -58, 2},
  };
  const MapView view;
  for (const Case& c : cases) {
    Country country;
    country.polygons = c.polygons;
    const auto centre = country_label_centre(country, view, {0, 0}, 1);
    ASSERT_TRUE(centre) << c.what;
    const ScreenPoint expected = project(view, c.lat, c.lon, {0, 0}, 1);
    EXPECT_NEAR(centre->x, expected.x, 1e-3) << c.what;
    EXPECT_NEAR(centre->y, expected.y, 1e-3) << c.what;
  }
  Country empty;
  EXPECT_FALSE(country_label_centre(empty, view, {0, 0}, 1));
  empty.polygons.emplace_back();
  EXPECT_FALSE(country_label_centre(empty, view, {0, 0}, 1));
}

TEST(MapLayers, WideTrianglesAreFilledOnlyInAntarctica) {
  struct Case {
    const char* what;
    const char* code;
    MapPoint a, b, c;
    bool filled;
  } cases[] = {
      {"an ordinary triangle", "FRA", {0, 40}, {5, 40}, {0, 45}, true},
      {"179.9 degrees wide", "FJI", {-90, -10}, {89.9f, -10}, {0, -20}, true},
      {"a ring jumping across the antimeridian", "FJI", {179, -17}, {-179, -17}, {179, -16}, false},
      {"Antarctica along the pole", "ATA", {180, -90}, {-180, -90}, {-170, -78}, true},
  };
  for (const Case& c : cases) {
    Country country;
    country.code = c.code;
    EXPECT_EQ(fills_triangle(country, c.a, c.b, c.c), c.filled) << c.what;
  }
}

TEST(MapLayers, InfoBoxTimeAndWeatherLines) {
  const Place paris = [] {
    Place p = place("Paris", 48.8566, 2.3522, 11'017'230);
    p.country = "France";
    return p;
  }();
  WeatherState weather;
  // Before any reply: the offset comes from the longitude (Paris: 0 hours), no zone text.
  InfoBoxLines lines = info_box_lines(paris, weather, kDecemberNoonUtc);
  EXPECT_EQ(lines.title, "Paris - 12:00");
  EXPECT_EQ(lines.country, "France");
  EXPECT_EQ(lines.population, "Population: 11.017.230");
  EXPECT_EQ(lines.weather, InfoBoxLines::Weather::unavailable);
  // Sydney at 151.2 degrees east: 10 hours.
  EXPECT_EQ(info_box_lines(place("Sydney", -33.87, 151.21, 1), weather, kDecemberNoonUtc).title, "Sydney - 22:00");
  // A west longitude rounds away from zero: -97.5 gives -7 hours.
  EXPECT_EQ(info_box_lines(place("West", 30, -97.5, 1), weather, kDecemberNoonUtc).title, "West - 05:00");

  weather.busy = true;
  EXPECT_EQ(info_box_lines(paris, weather, kDecemberNoonUtc).weather, InfoBoxLines::Weather::loading);

  weather.busy = false;
  weather.store(WeatherReply{4.24f, 3.06f, 61, 1012.6f, 3600, std::string("CET")});
  lines = info_box_lines(paris, weather, kDecemberNoonUtc);
  EXPECT_EQ(lines.title, "Paris - 13:00 (CET)");
  EXPECT_EQ(lines.weather, InfoBoxLines::Weather::shown);
  EXPECT_EQ(lines.condition, "Condition: Rain");
  EXPECT_EQ(lines.temperature_wind, "Temperature: 4.2\u00b0C | Wind: 3.1 m/s");
  EXPECT_EQ(lines.pressure, "Pressure: 1013 hPa");

  // A later reply without an offset keeps the previous one.
  weather.store(WeatherReply{1, 1, 0, 1000, std::nullopt, std::nullopt});
  EXPECT_EQ(info_box_lines(paris, weather, kDecemberNoonUtc).title, "Paris - 13:00 (CET)");
}

TEST(MapLayers, DaylightTintCoversHalfTheMapAtZeroDeclination) {
  MapView view;
  view.zoom = 0.5f;
  const ScreenPoint origin{100, 50};
  const float area_height = 1150 * 0.5f;  // the whole map height at this zoom
  view.pan_y = 75 * 0.5f;
  std::vector<ScreenRect> rects;
  daylight_rects(view, origin, area_height, 1, SunPosition{0, 30}, rects);
  ASSERT_FALSE(rects.empty());
  const float half = projected_map_width(view, 1) / 2;
  // Every band is 180 degrees wide, whether in one piece or split at the antimeridian.
  float band_y = rects.front().y0, width = 0;
  int bands = 0;
  for (const ScreenRect& r : rects) {
    EXPECT_GE(r.y0, origin.y);
    EXPECT_LE(r.y1, origin.y + area_height);
    if (r.y0 != band_y) {
      EXPECT_NEAR(width, half, 0.05f) << "band at " << band_y;
      band_y = r.y0;
      width = 0;
      ++bands;
    }
    width += r.x1 - r.x0;
  }
  EXPECT_GE(bands + 1, 180);
}

TEST(MapLayers, DaylightTintAtTheJuneSolstice) {
  MapView view;
  std::vector<ScreenRect> rects;
  const float area_height = 1150;
  view.pan_y = 75;
  daylight_rects(view, {0, 0}, area_height, 1, SunPosition{23.45, 0}, rects);
  const float full = projected_map_width(view, 1);
  const float y_north = project(view, 75, 0, {0, 0}, 1).y;  // polar day
  const float y_south = project(view, -75, 0, {0, 0}, 1).y;  // polar night
  float north = 0, south = 0;
  for (const ScreenRect& r : rects) {
    if (r.y0 <= y_north && r.y1 > y_north) north += r.x1 - r.x0;
    if (r.y0 <= y_south && r.y1 > y_south) south += r.x1 - r.x0;
  }
  EXPECT_NEAR(north, full, 0.05f);
  EXPECT_EQ(south, 0);
}

TEST(MapLayers, TerminatorNeverWrapsRoundTheMap) {
  MapView view;
  std::vector<ScreenSegment> segments;
  terminator_segments(view, {0, 0}, 1, sun_position(kDecemberNoonUtc), segments);
  ASSERT_GT(segments.size(), 700u);
  for (const ScreenSegment& seg : segments)
    EXPECT_LT(std::fabs(seg.a.x - seg.b.x), projected_map_width(view, 1) / 2);
}
