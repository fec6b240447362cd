/*
 * Loads the outside-service settings from the "services.json" file beside the executable, once per
 * process, into a mutex-guarded holder that tests can overwrite. parse_service_config() overlays
 * only string-valued keys on whatever `out` holds, and parse_host_port() splits a host text at its
 * last colon.
 */
#include "shell/service_config.h"

#include "shell/files.h"
#include "shell/platform.h"

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

HostPort parse_host_port(const std::string& text) {
  HostPort hp;
  // The last colon is taken, so "host:8080" splits into "host" and "8080".
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    hp.host = text;
    return hp;
  }
  hp.host = text.substr(0, colon);
  std::string port = text.substr(colon + 1);
  unsigned long v = 0;
  // At most five digits, so stoul can't throw or overflow.
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (digits) v = std::stoul(port);
  // An empty, non-numeric, zero or over-65535 port falls back to 443: "h:" and "h:70000" both give
  // port 443.
  hp.port = (digits && v > 0 && v < 65536) ? static_cast<uint16_t>(v) : 443;
  return hp;
}

bool parse_service_config(const std::string& text, ServiceConfig& out) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  // A parse error or a non-object document returns false before any field is touched.
  if (j.is_discarded() || !j.is_object()) return false;
  auto str = [&](const char* key, std::string& field) {
    // Keys that are missing or not strings leave the field as it was, which is the default when
    // `out` is fresh.
    if (j.contains(key) && j[key].is_string()) field = j[key].get<std::string>();
  };
  str("rest_host", out.rest_host);
  str("stream_host", out.stream_host);
  str("weather_host", out.weather_host);
  str("map_host", out.map_host);
  str("countries_path", out.countries_path);
  str("places_path", out.places_path);
  str("extra_ca_file", out.extra_ca_file);
  str("machine_key_fallback", out.machine_key_fallback);
  return true;
}

namespace {
// Function-local, so that globals constructed before main (the exchange client) can read it.
struct ConfigHolder {
  std::mutex mutex;
  bool loaded = false;
  ServiceConfig config;
};
ConfigHolder& holder() {
  static ConfigHolder h;
  return h;
}
}  // namespace

const ServiceConfig& service_config() {
  ConfigHolder& h = holder();
  std::lock_guard lock(h.mutex);
  if (!h.loaded) {
    // Marked loaded before reading, so a missing or bad file is tried only once; later calls
    // return the same settings.
    h.loaded = true;
    std::string text;
    // A missing or unreadable file silently keeps the defaults; only a file that was read but
    // doesn't parse is reported.
    if (read_file(exe_dir() + "services.json", text) && !parse_service_config(text, h.config)) {
      h.config = ServiceConfig{};
      std::fprintf(stderr, "[Config] services.json is not valid JSON; using the built-in service settings\n");
    }
  }
  return h.config;
}

void set_service_config(const ServiceConfig& c) {
  ConfigHolder& h = holder();
  std::lock_guard lock(h.mutex);
  h.config = c;
  // Setting `loaded` stops a later service_config() from reading the file over these settings.
  h.loaded = true;
}
