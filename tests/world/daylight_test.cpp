#include "world/daylight.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

double width(const std::vector<LonSpan>& spans) {
  double w = 0;
  for (const LonSpan& s : spans) w += s.to - s.from;
  return w;
}

std::time_t utc(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return timegm(&t);
}

TEST(Daylight, SunPosition) {
  struct Case {
    const char* what;
    std::time_t when;
    double declination, subsolar;
  };
  const Case cases[] = {
      {"June solstice, noon", utc(2026, 6, 21, 12, 0), 23.45, 0},
      {"December solstice, 18:00", utc(2026, 12, 21, 18, 0), -23.45, -90},
      {"00:00 UTC", utc(2026, 6, 21, 0, 0), 23.45, 180},
      {"06:30 UTC", utc(2026, 6, 21, 6, 30), 23.45, 82.5},
  };
  for (const Case& c : cases) {
    const SunPosition sun = sun_position(c.when);
    EXPECT_NEAR(sun.declination, c.declination, 0.01) << c.what;
    EXPECT_NEAR(sun.subsolar_longitude, c.subsolar, 1e-9) << c.what;
  }
}

TEST(Daylight, SpansAtEquinoxAndSolstices) {
  const SunPosition equinox{0, 30};
  for (double lat : {-80.0, -45.0, 0.0, 45.0, 89.0}) EXPECT_NEAR(width(daylight_spans(lat, equinox)), 180, 1e-9) << lat;
  const auto spans = daylight_spans(10, equinox);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NEAR(spans[0].from, -60, 1e-9);
  EXPECT_NEAR(spans[0].to, 120, 1e-9);

  // Midnight UTC: the sun stands over the antimeridian, the day is split in two spans.
  const auto midnight = daylight_spans(0, SunPosition{0, 180});
  ASSERT_EQ(midnight.size(), 2u);
  EXPECT_NEAR(midnight[0].from, -180, 1e-9);
  EXPECT_NEAR(midnight[0].to, -90, 1e-9);
  EXPECT_NEAR(midnight[1].from, 90, 1e-9);
  EXPECT_NEAR(midnight[1].to, 180, 1e-9);

  const SunPosition june{23.45, 0};
  EXPECT_NEAR(width(daylight_spans(67, june)), 360, 1e-9);  // midnight sun
  EXPECT_TRUE(daylight_spans(-67, june).empty());             // polar night
  EXPECT_GT(width(daylight_spans(66, june)), 180);
  EXPECT_LT(width(daylight_spans(66, june)), 360);
  EXPECT_GT(width(daylight_spans(-66, june)), 0);
  const SunPosition december{-23.45, 0};
  EXPECT_TRUE(daylight_spans(67, december).empty());
  EXPECT_NEAR(width(daylight_spans(-67, december)), 360, 1e-9);
}

TEST(Daylight, TerminatorIsAClosedLineNinetyDegreesFromTheSun) {
  const auto equinox = terminator_points(SunPosition{0, 30});
  ASSERT_EQ(equinox.size(), 802u);
  EXPECT_NEAR(equinox.front().lat, 89.99, 1e-9);
  EXPECT_NEAR(equinox.front().lon, 120, 1e-9);
  EXPECT_NEAR(equinox[401].lat, -89.99, 1e-9);
  EXPECT_NEAR(equinox[401].lon, -60, 1e-9);
  for (const LatLon& p : terminator_points(SunPosition{23.45, 170})) {
    EXPECT_LE(std::fabs(p.lat), 90 - 23.45);
    EXPECT_GE(p.lon, -180);
    EXPECT_LE(p.lon, 180);
  }
}

}  // namespace
