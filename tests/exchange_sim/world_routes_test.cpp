// The local map host and forecast service behind the World page: files served as they are on
// disk under the published targets, unknown files 404, and forecast replies in the service's
// documented form that differ from place to place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tools/exchange-sim/sim_world_routes.h"

using nlohmann::json;

namespace {

// Every route call here passes this same clock, so forecast replies are reproducible from run to
// run.
constexpr int64_t kNowMs = 1797249600000;  // 2026-12-14 12:00 UTC

// Sends a GET for the forecast path, records a failure if there is no reply or the status differs,
// and returns the parsed body; parse is called with exceptions off, so a body that is not JSON
// yields a discarded value rather than throwing.
json forecast(const std::string& query, int expected_status = 200) {
  const auto reply = sim_world_route("GET", "/v1/forecast?" + query, "", kNowMs);
  EXPECT_TRUE(reply);
  // With no reply there is nothing to parse, so callers get a null value and their own checks
  // fail.
  if (!reply) return {};
  EXPECT_EQ(reply->status, expected_status) << reply->body;
  return json::parse(reply->body, nullptr, false);
}

// The four current fields the place test expects back as numbers.
const char* const kCurrent = "current=temperature_2m,wind_speed_10m,weather_code,surface_pressure";

}  // namespace

TEST(WorldRoutes, MapFilesAreServedFromTheFolderOnly) {
  // A fixed folder under the system temp directory; one map file is written into it and the folder
  // is removed at the end.
  const auto dir = std::filesystem::temp_directory_path() / "vx_world_routes_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ne_110m_admin_0_countries.geojson") << R"({"type":"FeatureCollection","features":[]})";
  const std::string prefix = kSimMapPrefix;

  // The file name after the map prefix is looked up in the given folder and its bytes come back
  // unchanged.
  auto served = sim_world_route("GET", prefix + "ne_110m_admin_0_countries.geojson", dir.string(), kNowMs);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, R"({"type":"FeatureCollection","features":[]})");

  // Each case must 404: a file absent from the folder, a ".." path that leads back to the real
  // file, a subfolder path, a dot file, and an empty folder argument.
  struct Case {
    std::string target, dir;
    int status;
  } cases[] = {
      {prefix + "ne_110m_populated_places.geojson", dir.string(), 404},  // not in the folder
      {prefix + "../" + dir.filename().string() + "/ne_110m_admin_0_countries.geojson", dir.string(), 404},
      {prefix + "sub/ne_110m_admin_0_countries.geojson", dir.string(), 404},
      {prefix + ".hidden", dir.string(), 404},
      {prefix + "ne_110m_admin_0_countries.geojson", "", 404},  // no folder given
  };
  for (const Case& c : cases) {
    auto reply = sim_world_route("GET", c.target, c.dir, kNowMs);
    ASSERT_TRUE(reply) << c.target;
    EXPECT_EQ(reply->status, c.status) << c.target;
  }
  // A map path with another method still gets a reply, 405, while paths outside these routes get
  // none.
  EXPECT_EQ(sim_world_route("POST", prefix + "ne_110m_admin_0_countries.geojson", dir.string(), kNowMs)->status, 405);
  // Paths of the exchange are not these routes' business.
  EXPECT_FALSE(sim_world_route("GET", "/api/v3/time", dir.string(), kNowMs));
  std::filesystem::remove_all(dir);
}

TEST(WorldRoutes, ForecastDependsOnThePlace) {
  const json paris =
      forecast("latitude=48.8566&longitude=2.3522&" + std::string(kCurrent) + "&timezone=auto&wind_speed_unit=ms");
  const json sydney =
      forecast("latitude=-33.8688&longitude=151.2093&" + std::string(kCurrent) + "&timezone=auto&wind_speed_unit=ms");
  for (const json* j : {&paris, &sydney}) {
    ASSERT_TRUE(j->is_object());
    const json& c = j->at("current");
    for (const char* key : {"temperature_2m", "wind_speed_10m", "surface_pressure", "weather_code"})
      EXPECT_TRUE(c.at(key).is_number()) << key;
    EXPECT_TRUE(c.at("weather_code").is_number_integer());
    EXPECT_EQ(j->at("current_units").at("wind_speed_10m"), "m/s");
  }
  // With timezone=auto, Paris resolves to a one-hour offset, and the reply's current time is
  // shifted by it.
  EXPECT_EQ(paris.at("utc_offset_seconds"), 3600);
  EXPECT_EQ(paris.at("timezone_abbreviation"), "CET");
  EXPECT_EQ(paris.at("current").at("time"), "2026-12-14T13:00");  // local time
  EXPECT_EQ(sydney.at("timezone"), "Australia/Sydney");
  // Different coordinates must give different temperatures.
  EXPECT_NE(paris.at("current").at("temperature_2m"), sydney.at("current").at("temperature_2m"));
  // The same place, the same weather.
  EXPECT_EQ(paris, forecast("latitude=48.8566&longitude=2.3522&" + std::string(kCurrent) +
                            "&timezone=auto&wind_speed_unit=ms"));
}

TEST(WorldRoutes, ForecastOptionsAndRefusals) {
  // Without a unit the service answers in km/h; without a zone, in GMT.
  const json ms = forecast("latitude=10&longitude=20&current=wind_speed_10m&wind_speed_unit=ms");
  const json kmh = forecast("latitude=10&longitude=20&current=wind_speed_10m");
  // Km/h is m/s times 3.6, so 5 m/s should read about 18 km/h, within 0.06.
  EXPECT_NEAR(kmh.at("current").at("wind_speed_10m").get<double>(), ms.at("current").at("wind_speed_10m").get<double>() * 3.6, 0.06);
  EXPECT_EQ(kmh.at("utc_offset_seconds"), 0);
  EXPECT_EQ(kmh.at("timezone"), "GMT");
  // Without a current parameter the reply has no current object at all.
  EXPECT_FALSE(forecast("latitude=10&longitude=20").contains("current"));

  // Latitude above 90, longitude below -180, a missing latitude, a non-numeric latitude, an
  // unknown current field and an unknown unit must each get 400.
  for (const char* bad : {"latitude=91&longitude=0", "latitude=0&longitude=-180.5", "longitude=2", "latitude=abc&longitude=2",
                          "latitude=1&longitude=2&current=snowman", "latitude=1&longitude=2&wind_speed_unit=knots2"}) {
    const json error = forecast(bad, 400);
    // The value call falls back to false when "error" is missing, so a reply without it fails
    // here.
    EXPECT_EQ(error.value("error", false), true) << bad;
    EXPECT_TRUE(error.at("reason").is_string()) << bad;
  }
}
