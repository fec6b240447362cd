#include "world/weather.h"

#include <gtest/gtest.h>

namespace {

TEST(Weather, RequestTargets) {
  EXPECT_EQ(weather_target(48.85661, 2.35222),
            "/v1/forecast?latitude=48.8566&longitude=2.3522&current=temperature_2m,wind_speed_10m,weather_code,"
            "surface_pressure&timezone=auto&wind_speed_unit=ms");
  EXPECT_EQ(weather_target(-33.920011, 151.18518),
            "/v1/forecast?latitude=-33.9200&longitude=151.1852&current=temperature_2m,wind_speed_10m,weather_code,"
            "surface_pressure&timezone=auto&wind_speed_unit=ms");
}

TEST(Weather, ReplyParsing) {
  const auto full = parse_weather_reply(
      R"({"utc_offset_seconds":3600,"timezone_abbreviation":"CET","current":{"temperature_2m":7.4,)"
      R"("wind_speed_10m":3.2,"weather_code":61,"surface_pressure":1012.6}})");
  ASSERT_TRUE(full);
  EXPECT_FLOAT_EQ(full->temperature, 7.4f);
  EXPECT_FLOAT_EQ(full->wind_speed, 3.2f);
  EXPECT_EQ(full->weather_code, 61);
  EXPECT_FLOAT_EQ(full->pressure, 1012.6f);
  EXPECT_EQ(full->utc_offset_s, 3600);
  EXPECT_EQ(full->tz_abbrev, "CET");

  const auto no_offset = parse_weather_reply(
      R"({"current":{"temperature_2m":-2,"wind_speed_10m":0,"weather_code":0,"surface_pressure":990}})");
  ASSERT_TRUE(no_offset);
  EXPECT_FALSE(no_offset->utc_offset_s);
  EXPECT_FALSE(no_offset->tz_abbrev);
  EXPECT_FLOAT_EQ(no_offset->temperature, -2.0f);

  const char* refused[] = {
      R"({"utc_offset_seconds":3600})",
      R"({"current":{"temperature_2m":null,"wind_speed_10m":1,"weather_code":0,"surface_pressure":990}})",
      R"({"current":{"temperature_2m":1,"wind_speed_10m":1,"weather_code":1e30,"surface_pressure":990}})",
      R"({"current":{"temperature_2m":1,"wind_speed_10m":1,"weather_code":0}})",
      R"({"current":{"temperature_2m":1,"wind_speed_10m":1,"weather_code":0,"surface_pressure":990},"timezone_abbreviation":5})",
      "[1,2]",
      "<html>Bad gateway</html>",
      "",
  };
  for (const char* body : refused) EXPECT_FALSE(parse_weather_reply(body)) << body;
}

TEST(Weather, CodeTextsAtTheTableEdges) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {-1, "Cloudy"},       {0, "Clear sky"},     {1, "Partly cloudy"}, {3, "Partly cloudy"}, {4, "Cloudy"},
      {44, "Cloudy"},       {45, "Fog"},          {48, "Fog"},          {49, "Cloudy"},       {51, "Drizzle"},
      {55, "Drizzle"},      {56, "Cloudy"},       {61, "Rain"},         {65, "Rain"},         {66, "Cloudy"},
      {71, "Snow"},         {75, "Snow"},         {77, "Cloudy"},       {80, "Rain showers"}, {82, "Rain showers"},
      {83, "Cloudy"},       {95, "Thunderstorm"}, {99, "Thunderstorm"}, {100, "Cloudy"},
  };
  for (const Case& c : cases) EXPECT_STREQ(weather_code_text(c.code), c.text) << c.code;
}

TEST(Weather, PopulationTextsAndOffsetGuess) {
  struct Case {
    long long population;
    const char* text;
  };
  const Case cases[] = {{0, "0"},           {999, "999"},           {1000, "1.000"},
                        {999999, "999.999"}, {1234567, "1.234.567"}, {12345678, "12.345.678"},
                        {-1234, "-1.234"}};
  for (const Case& c : cases) EXPECT_EQ(population_text(c.population), c.text) << c.population;

  EXPECT_EQ(estimate_utc_offset_hours(2.35), 0.0f);
  EXPECT_EQ(estimate_utc_offset_hours(7.5), 1.0f);
  EXPECT_EQ(estimate_utc_offset_hours(-7.5), -1.0f);
  EXPECT_EQ(estimate_utc_offset_hours(151.2), 10.0f);
}

}  // namespace
