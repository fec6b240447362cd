// The World window's loader and weather requests over real TLS against the local map host and
// forecast service: what arrives, what a failure leaves, and that a failed request never leaves
// the window busy.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/wait_until.h"
#include "tests/world/local_world.h"
#include "world/world_window.h"

using namespace std::chrono_literals;

namespace {

void load_and_wait(WorldWindow& window) {
  ASSERT_TRUE(window.load_map_data());
  ASSERT_TRUE(wait_until([&] { return window.is_loaded(); }, 20s)) << "the loader never finished";
}

bool finish_weather(const WorldWindow& window) {
  return wait_until([&] { return !window.weather_running(); }, 20s);
}

}  // namespace

TEST(WorldWindowLoad, BothFilesArriveReadAndSelected) {
  LocalWorld world;
  ASSERT_TRUE(world.ok());
  WorldWindow window;
  EXPECT_FALSE(window.is_loaded());
  load_and_wait(window);
  std::lock_guard lock(window.data_mutex);
  ASSERT_EQ(window.countries.size(), 2u);
  EXPECT_EQ(window.countries[0].name, "Westland");
  EXPECT_EQ(window.segments.size(), 7u);  // the shared edge once
  ASSERT_EQ(window.places.size(), 3u);
  EXPECT_EQ(window.places[0].name, "Sydney");  // sorted by country
  EXPECT_EQ(window.places[1].name, "Paris");
  EXPECT_EQ(world.sim().requests(LocalWorld::countries_path()), 1u);
  EXPECT_EQ(world.sim().requests(LocalWorld::places_path()), 1u);
}

// Each file stands alone: one that fails leaves its part of the map empty, the other is read,
// and the loader always finishes.
TEST(WorldWindowLoad, AFailedFileLeavesOnlyItsPartEmpty) {
  struct Case {
    const char* name;
    std::string countries, places;
    const char* silent_path;  // this file's server never answers
    size_t countries_read, places_read;
  };
  const std::string silent_countries = LocalWorld::countries_path();
  const Case cases[] = {
      {"places missing (404)", kSmallCountries, "", nullptr, 2, 0},
      {"countries missing (404)", "", kSmallPlaces, nullptr, 0, 3},
      {"places not JSON", kSmallCountries, "<html>Not Found</html>", nullptr, 2, 0},
      {"countries silent", kSmallCountries, kSmallPlaces, "countries", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalWorld world(c.countries, c.places);
    ASSERT_TRUE(world.ok());
    WorldWindow window;
    if (c.silent_path) {
      SimFault silent;
      silent.silence = true;
      world.sim().set_fault(silent_countries, silent);
      // Only the deadline ends the silent download, and the working one after it runs under the
      // same deadline: short enough to keep the test quick, long enough for a download on a
      // loaded machine under a sanitizer. The other cases keep the window's own deadline.
      window.map_options.deadline = slowed(2s);
    }
    load_and_wait(window);
    std::lock_guard lock(window.data_mutex);
    EXPECT_EQ(window.countries.size(), c.countries_read);
    EXPECT_EQ(window.places.size(), c.places_read);
  }
}

TEST(WorldWindowLoad, OversizedMapFileIsRefused) {
  LocalWorld world;
  ASSERT_TRUE(world.ok());
  WorldWindow window;
  window.map_options.max_body = 100;  // both small files are larger
  load_and_wait(window);
  std::lock_guard lock(window.data_mutex);
  EXPECT_TRUE(window.countries.empty());
  EXPECT_TRUE(window.places.empty());
}

TEST(WorldWindowWeather, ReplyFillsTheWeatherOfThePlace) {
  LocalWorld world;
  ASSERT_TRUE(world.ok());
  WorldWindow window;
  window.update_weather(48.85661, 2.35222);
  ASSERT_TRUE(finish_weather(window));
  {
    std::lock_guard lock(window.data_mutex);
    EXPECT_TRUE(window.weather.valid);
    EXPECT_EQ(window.weather.utc_offset_s, 3600);
    EXPECT_EQ(window.weather.tz_abbrev, "CET");
    EXPECT_GT(window.weather.pressure, 900);
  }
  const auto log = world.sim().request_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].target.find("latitude=48.8566&longitude=2.3522"), std::string::npos) << log[0].target;
  EXPECT_NE(log[0].target.find("wind_speed_unit=ms"), std::string::npos) << log[0].target;

  // Another place gets other values and its own zone.
  const float paris_temperature = window.weather.temperature;
  window.update_weather(-33.8688, 151.2093);
  ASSERT_TRUE(finish_weather(window));
  std::lock_guard lock(window.data_mutex);
  EXPECT_TRUE(window.weather.valid);
  EXPECT_EQ(window.weather.tz_abbrev, "AEST");
  EXPECT_NE(window.weather.temperature, paris_temperature);
}

// The map host and the forecast service see a plain GET with two header fields, the second
// naming the program and its version (a map host may serve by agent).
TEST(WorldWindowRequests, CarryExactlyHostAndUserAgent) {
  LocalWorld world;
  ASSERT_TRUE(world.ok());
  WorldWindow window;
  load_and_wait(window);
  window.update_weather(48.85661, 2.35222);
  ASSERT_TRUE(finish_weather(window));
  const auto log = world.sim().request_log();
  ASSERT_EQ(log.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {{"Host", world.sim().host()},
                                                                     {"User-Agent", "Vexalon/1.0"}};
  for (const SimRequest& request : log) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header_fields, expected);
    EXPECT_EQ(request.status, 200);
  }
}

// Every way a request fails ends in "Weather unavailable" with the window free again, and the
// next click fetches.
TEST(WorldWindowWeather, FailuresLeaveItUnavailableAndNeverBusy) {
  struct Case {
    const char* name;
    SimFault fault;
    size_t max_body;
  };
  SimFault silent, server_error, cut, none;
  silent.silence = true;
  server_error.status = 500;
  cut.malformed_json = true;
  const Case cases[] = {
      {"silent server", silent, kWeatherMaxBody},
      {"status 500", server_error, kWeatherMaxBody},
      {"not JSON", cut, kWeatherMaxBody},
      {"reply too large", none, 64},
  };
  LocalWorld world;
  ASSERT_TRUE(world.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.sim().set_fault("/v1/forecast", c.fault);
    WorldWindow window;
    // A short deadline only where the server is silent: every other case must end for its own
    // reason, not because a loaded machine let the deadline pass first.
    if (c.fault.silence) window.weather_options.deadline = 500ms;
    window.weather_options.max_body = c.max_body;
    window.update_weather(48.8566, 2.3522);
    ASSERT_TRUE(finish_weather(window));
    {
      std::lock_guard lock(window.data_mutex);
      EXPECT_FALSE(window.weather.valid);
    }
    // The next request meets a working server: it gets the window's own bounds, since a short
    // deadline would fail it on a loaded machine (or under a sanitizer) for the wrong reason.
    world.sim().clear_fault("/v1/forecast");
    window.weather_options = {std::chrono::seconds(30), kWeatherMaxBody};
    window.update_weather(48.8566, 2.3522);
    ASSERT_TRUE(finish_weather(window));
    std::lock_guard lock(window.data_mutex);
    EXPECT_TRUE(window.weather.valid);
  }
}

TEST(WorldWindowWeather, ASecondRequestWhileOneRunsIsDropped) {
  LocalWorld world;
  ASSERT_TRUE(world.ok());
  SimFault silent;
  silent.silence = true;
  world.sim().set_fault("/v1/forecast", silent);
  {
    WorldWindow window;  // default 30 s deadline: only the destructor ends the request
    window.update_weather(48.8566, 2.3522);
    window.update_weather(-33.8688, 151.2093);
    EXPECT_TRUE(window.weather_running());
    ASSERT_TRUE(wait_until([&] { return world.sim().requests("/v1/forecast") == 1; }));
  }  // ends the silent request and joins
  EXPECT_EQ(world.sim().requests("/v1/forecast"), 1u);
}

TEST(WorldWindowLoad, DestroyingTheWindowEndsADownloadInProgress) {
  LocalWorld world;
  ASSERT_TRUE(world.ok());
  SimFault silent;
  silent.silence = true;
  world.sim().set_fault(LocalWorld::countries_path(), silent);
  auto window = std::make_unique<WorldWindow>();  // 30 s deadline
  ASSERT_TRUE(window->load_map_data());
  ASSERT_TRUE(wait_until([&] { return world.sim().requests(LocalWorld::countries_path()) == 1; }));
  const auto start = std::chrono::steady_clock::now();
  window.reset();  // returns once the loader saw the stop, not after its 30 s deadline
  EXPECT_LT(std::chrono::steady_clock::now() - start, slowed(std::chrono::seconds(10)));
}

// The real Natural Earth files through the real loader (skipped where the data is not beside
// the source tree).
TEST(WorldWindowLoad, RealNaturalEarthFilesFromTheLocalMapHost) {
  std::filesystem::path dir = std::filesystem::path(VEXALON_SOURCE_DIR) / ".." / "shared" / "data" / "natural-earth";
  if (const char* env = std::getenv("VEXALON_SHARED_DATA")) dir = std::filesystem::path(env) / "natural-earth";
  if (!std::filesystem::exists(dir / "ne_110m_admin_0_countries.geojson")) GTEST_SKIP() << "no data at " << dir;
  ExchangeSimConfig config = quiet_exchange_config();
  config.symbol_count = 50;
  config.map_data_dir = dir.string();
  LocalExchange exchange(config);
  ASSERT_TRUE(exchange.ok());
  point_world_services_at(exchange.sim());
  WorldWindow window;
  load_and_wait(window);
  std::lock_guard lock(window.data_mutex);
  EXPECT_EQ(window.countries.size(), 177u);
  EXPECT_GT(window.segments.size(), 7000u);
  bool paris = false;
  for (const Place& p : window.places) paris = paris || (p.name == "Paris" && p.capital);
  EXPECT_TRUE(paris);
}
