#pragma once
// The World page's services for one test: the local exchange's process serving a folder of small
// GeoJSON files as the map host, and its forecast route, with the service settings pointed at it.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "shell/files.h"
#include "tests/support/local_exchange.h"

// Two countries sharing the edge at longitude 10.
inline const char* const kSmallCountries = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"NAME":"Westland","GU_A3":"WST"},
  "geometry":{"type":"Polygon","coordinates":[[[0,0],[10,0],[10,10],[0,10],[0,0]]]}},
 {"type":"Feature","properties":{"NAME":"Eastland","GU_A3":"EST"},
  "geometry":{"type":"Polygon","coordinates":[[[10,0],[20,0],[20,10],[10,10],[10,0]]]}}]})";

// Two marked places and one too small for a marker.
inline const char* const kSmallPlaces = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"NAME":"Paris","ADM0NAME":"France","POP_MAX":11017230,"FEATURECLA":"Admin-0 capital"},
  "geometry":{"type":"Point","coordinates":[2.3522,48.8566]}},
 {"type":"Feature","properties":{"NAME":"Sydney","ADM0NAME":"Australia","POP_MAX":4630000,"FEATURECLA":"Populated place"},
  "geometry":{"type":"Point","coordinates":[151.2093,-33.8688]}},
 {"type":"Feature","properties":{"NAME":"Smallville","ADM0NAME":"France","POP_MAX":999999,"FEATURECLA":"Populated place"},
  "geometry":{"type":"Point","coordinates":[5.0,45.0]}}]})";

class LocalWorld {
 public:
  // Serves `countries` and `places` (either may be empty: that file is then missing, 404).
  explicit LocalWorld(const std::string& countries = kSmallCountries, const std::string& places = kSmallPlaces)
      : dir_(std::filesystem::temp_directory_path() /
             ("vx_world_" + std::to_string(::getpid()) + "_" + std::to_string(next_id()))),
        exchange_(config_for(dir_, countries, places)) {
    if (exchange_.ok()) point_world_services_at(exchange_.sim());
  }
  ~LocalWorld() { std::filesystem::remove_all(dir_); }

  bool ok() { return exchange_.ok(); }
  ExchangeSim& sim() { return exchange_.sim(); }
  static std::string countries_path() { return std::string(kSimMapPrefix) + "ne_110m_admin_0_countries.geojson"; }
  static std::string places_path() { return std::string(kSimMapPrefix) + "ne_110m_populated_places.geojson"; }

 private:
  static int next_id() {
    static int id = 0;
    return ++id;
  }
  static ExchangeSimConfig config_for(const std::filesystem::path& dir, const std::string& countries,
                                      const std::string& places) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!countries.empty()) write_file_atomic((dir / "ne_110m_admin_0_countries.geojson").string(), countries);
    if (!places.empty()) write_file_atomic((dir / "ne_110m_populated_places.geojson").string(), places);
    ExchangeSimConfig config = quiet_exchange_config();
    config.symbol_count = 50;
    config.map_data_dir = dir.string();
    return config;
  }

  std::filesystem::path dir_;
  LocalExchange exchange_;
};
