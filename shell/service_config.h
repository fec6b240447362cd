#pragma once
// Where the outside services live, and the machine-key fallback: one small JSON file beside
// the executable ("services.json"). Every key is optional; missing keys keep the defaults.
#include <cstdint>
#include <string>

struct HostPort {
  std::string host;
  uint16_t port = 443;
};

// "host" or "host:port"; a missing or invalid port gives 443.
HostPort parse_host_port(const std::string& text);

struct ServiceConfig {
  std::string rest_host = "api.binance.com";
  std::string stream_host = "stream.binance.com:9443";
  std::string weather_host = "api.open-meteo.com";
  // Host (with optional port) serving the two Natural Earth 1:110m GeoJSON files, and their
  // request targets there (the Natural Earth project's published files by default).
  std::string map_host = "raw.githubusercontent.com";
  std::string countries_path = "/nvkelso/natural-earth-vector/master/geojson/ne_110m_admin_0_countries.geojson";
  std::string places_path = "/nvkelso/natural-earth-vector/master/geojson/ne_110m_populated_places.geojson";
  // Extra trusted CA certificate (PEM); empty = the system's roots only.
  std::string extra_ca_file;
  // Machine key used when the computer name can't be read.
  std::string machine_key_fallback = "VexalonFallbackKey-21";
};

// Reads exe_dir() + "services.json" once and caches it; a missing or malformed file
// gives the defaults (a malformed one is reported on standard error).
const ServiceConfig& service_config();

// Replaces the cached configuration (tests).
void set_service_config(const ServiceConfig& config);

// Parses the JSON text of "services.json" over the defaults; false when it is malformed.
bool parse_service_config(const std::string& text, ServiceConfig& out);
