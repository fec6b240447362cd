/*
 * Answers the two non-exchange paths of the local server: a weather forecast route and files from
 * a map folder. sim_world_route recognises them by path before the exchange routes see the
 * request, and refuses methods other than GET with 405. Otherwise it parses the query for the
 * forecast or reads a file named after kSimMapPrefix. The forecast validates the coordinates, the
 * requested variables and the wind unit. It builds values from closed-form formulas of latitude
 * and longitude, so one place always gets the same weather, while its time is now_ms floored to a
 * quarter hour.
 */
#include "tools/exchange-sim/sim_world_routes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

constexpr const char* kForecastPath = "/v1/forecast";

// A time zone picked for "timezone=auto": the zone of the nearest reference city (standard time;
// daylight saving is not modelled).
struct SimZone {
  double lat, lon;
  const char* name;
  int offset_s;
  const char* abbreviation;
};
// Offsets are in seconds east of UTC, so 19800 for Asia/Kolkata is 5 h 30 min and -28800 for
// America/Los_Angeles is 8 h behind.
constexpr SimZone kZones[] = {
    {51.51, -0.13, "Europe/London", 0, "GMT"},           {48.86, 2.35, "Europe/Paris", 3600, "CET"},
    {52.52, 13.40, "Europe/Berlin", 3600, "CET"},        {40.42, -3.70, "Europe/Madrid", 3600, "CET"},
    {41.90, 12.50, "Europe/Rome", 3600, "CET"},          {59.33, 18.07, "Europe/Stockholm", 3600, "CET"},
    {37.98, 23.73, "Europe/Athens", 7200, "EET"},        {50.45, 30.52, "Europe/Kyiv", 7200, "EET"},
    {55.76, 37.62, "Europe/Moscow", 10800, "MSK"},       {41.01, 28.98, "Europe/Istanbul", 10800, "+03"},
    {64.15, -21.94, "Atlantic/Reykjavik", 0, "GMT"},     {30.04, 31.24, "Africa/Cairo", 7200, "EET"},
    {6.52, 3.38, "Africa/Lagos", 3600, "WAT"},           {-4.32, 15.31, "Africa/Kinshasa", 3600, "WAT"},
    {33.57, -7.59, "Africa/Casablanca", 3600, "+01"},    {14.72, -17.47, "Africa/Dakar", 0, "GMT"},
    {-1.29, 36.82, "Africa/Nairobi", 10800, "EAT"},      {9.03, 38.74, "Africa/Addis_Ababa", 10800, "EAT"},
    {-26.20, 28.05, "Africa/Johannesburg", 7200, "SAST"}, {24.71, 46.68, "Asia/Riyadh", 10800, "+03"},
    {35.69, 51.39, "Asia/Tehran", 12600, "+0330"},       {25.20, 55.27, "Asia/Dubai", 14400, "+04"},
    {24.86, 67.01, "Asia/Karachi", 18000, "PKT"},        {43.24, 76.89, "Asia/Almaty", 18000, "+05"},
    {19.08, 72.88, "Asia/Kolkata", 19800, "IST"},        {23.81, 90.41, "Asia/Dhaka", 21600, "+06"},
    {13.75, 100.50, "Asia/Bangkok", 25200, "+07"},       {-6.21, 106.85, "Asia/Jakarta", 25200, "WIB"},
    {55.03, 82.92, "Asia/Novosibirsk", 25200, "+07"},    {1.35, 103.82, "Asia/Singapore", 28800, "+08"},
    {39.90, 116.40, "Asia/Shanghai", 28800, "CST"},      {14.60, 120.98, "Asia/Manila", 28800, "PST"},
    {37.57, 126.98, "Asia/Seoul", 32400, "KST"},         {35.69, 139.69, "Asia/Tokyo", 32400, "JST"},
    {43.12, 131.89, "Asia/Vladivostok", 36000, "+10"},   {-31.95, 115.86, "Australia/Perth", 28800, "AWST"},
    {-33.87, 151.21, "Australia/Sydney", 36000, "AEST"}, {-36.85, 174.76, "Pacific/Auckland", 43200, "NZST"},
    {21.31, -157.86, "Pacific/Honolulu", -36000, "HST"}, {61.22, -149.90, "America/Anchorage", -32400, "AKST"},
    {34.05, -118.24, "America/Los_Angeles", -28800, "PST"}, {39.74, -104.99, "America/Denver", -25200, "MST"},
    {41.88, -87.63, "America/Chicago", -21600, "CST"},   {19.43, -99.13, "America/Mexico_City", -21600, "CST"},
    {40.71, -74.01, "America/New_York", -18000, "EST"},  {4.71, -74.07, "America/Bogota", -18000, "-05"},
    {-12.05, -77.04, "America/Lima", -18000, "-05"},     {44.65, -63.57, "America/Halifax", -14400, "AST"},
    {10.49, -66.88, "America/Caracas", -14400, "-04"},   {-33.45, -70.67, "America/Santiago", -14400, "-04"},
    {-23.55, -46.63, "America/Sao_Paulo", -10800, "-03"}, {-34.60, -58.38, "America/Argentina/Buenos_Aires", -10800, "-03"},
};

// Scores each city by squared degree distance, with the longitude gap wrapped across ±180 and
// shrunk by the cosine of the mean latitude; ties keep the earlier entry. A point at lon 179 and a
// city at -179 differ by 2 degrees, not 358.
const SimZone& nearest_zone(double lat, double lon) {
  const SimZone* best = &kZones[0];
  double best_d = 1e300;
  for (const SimZone& z : kZones) {
    double dlon = std::fabs(lon - z.lon);
    if (dlon > 180) dlon = 360 - dlon;
    dlon *= std::cos((lat + z.lat) * 0.5 * M_PI / 180);
    const double d = (lat - z.lat) * (lat - z.lat) + dlon * dlon;
    if (d < best_d) {
      best_d = d;
      best = &z;
    }
  }
  return *best;
}

// Forecast errors use an {"error":true,"reason":...} shape, not the exchange's code and msg.
SimReply forecast_error(const std::string& reason) { return SimReply{400, json{{"error", true}, {"reason", reason}}.dump()}; }

// A whole decimal number, nothing else ("48.8566", "-33.8688").
std::optional<double> coordinate(const std::map<std::string, std::string>& q, const char* name) {
  auto it = q.find(name);
  if (it == q.end() || it->second.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(it->second.c_str(), &end);
  // strtod must consume the whole text, so "48.8x" fails; infinities and NaN are refused, and an
  // empty value counts as absent.
  if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// round_to(48.8566, 0.02) gives 2443 steps, about 48.86; results keep binary rounding error.
double round_to(double v, double step) { return std::round(v / step) * step; }

SimReply forecast(const std::map<std::string, std::string>& q, int64_t now_ms) {
  const auto lat = coordinate(q, "latitude");
  const auto lon = coordinate(q, "longitude");
  if (!lat || !lon) return forecast_error("Parameter 'latitude' and 'longitude' must be given as numbers");
  if (*lat < -90 || *lat > 90) return forecast_error("Latitude must be in range of -90 to 90°. Given: " + std::to_string(*lat) + ".");
  if (*lon < -180 || *lon > 180)
    return forecast_error("Longitude must be in range of -180 to 180°. Given: " + std::to_string(*lon) + ".");

  std::vector<std::string> variables;
  // current is a comma list; an item outside the six known names fails the whole request,
  // including the empty item in "a,,b". Repeated names set the same key again.
  if (auto it = q.find("current"); it != q.end()) {
    std::stringstream list(it->second);
    for (std::string v; std::getline(list, v, ',');) variables.push_back(v);
  }
  static const std::set<std::string> kKnown = {"temperature_2m", "wind_speed_10m", "weather_code", "surface_pressure",
                                               "relative_humidity_2m", "is_day"};
  for (const std::string& v : variables)
    if (!kKnown.count(v)) return forecast_error("Cannot initialize ForecastVariable from invalid String value " + v + " for key current");
  std::string wind_unit = "km/h";
  // Only "kmh" (the default) and "ms" are accepted.
  if (auto it = q.find("wind_speed_unit"); it != q.end()) {
    if (it->second == "ms") wind_unit = "m/s";
    else if (it->second != "kmh") return forecast_error("Cannot initialize WindspeedUnit from invalid String value " + it->second);
  }

  // Zone: "auto" picks the place's zone; none or "GMT" answers in UTC.
  std::string zone = "GMT", abbreviation = "GMT";
  int offset_s = 0;
  // Any timezone other than "auto", including a named zone, answers in GMT with offset 0.
  if (auto it = q.find("timezone"); it != q.end() && it->second == "auto") {
    const SimZone& z = nearest_zone(*lat, *lon);
    zone = z.name;
    abbreviation = z.abbreviation;
    offset_s = z.offset_s;
  }

  // Weather that differs from place to place and stays the same for one place.
  const double la = *lat * M_PI / 180, lo = *lon * M_PI / 180;
  // Temperature drops 0.5 degrees per degree away from the equator, plus sine and cosine ripples:
  // at lat 0, lon 0 it is 27 + 0 + 2 = 29.0.
  const double temperature = round_to(27 - 0.5 * std::fabs(*lat) + 5 * std::sin(3 * lo) + 2 * std::cos(5 * la), 0.1);
  // Wind lies between 1.5 and 8.5 m/s before rounding.
  const double wind_ms = round_to(1.5 + 7 * std::fabs(std::sin(4 * la + 3 * lo)), 0.1);
  static const int kCodes[] = {0, 1, 2, 3, 45, 51, 61, 63, 71, 80, 95};
  // The index is the whole part of |7·lat + 3·lon| modulo the table size of 11: lat 10, lon 5
  // gives 85 % 11 = 8, code 71.
  const int code = kCodes[static_cast<int>(std::fabs(*lat * 7 + *lon * 3)) % std::size(kCodes)];
  const double pressure = round_to(1013 + 12 * std::cos(2 * la) * std::sin(2 * lo) - 6 * std::fabs(std::sin(la)), 0.1);

  // Local seconds are floored to a multiple of 900; the double modulo floors negative times too,
  // so 1000 gives 900 and -100 gives -900. gmtime_r on the shifted time then prints local wall
  // time.
  const int64_t local_s = now_ms / 1000 + offset_s;
  const std::time_t quarter = static_cast<std::time_t>(local_s - (local_s % 900 + 900) % 900);
  std::tm tm{};
  gmtime_r(&quarter, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M", &tm);

  json current = {{"time", when}, {"interval", 900}};
  json units = {{"time", "iso8601"}, {"interval", "seconds"}};
  // Wind in km/h is the m/s value times 3.6, rounded again, so 5.0 m/s gives 18.0. Humidity is 40
  // plus the whole part of |lon| modulo 55, so 40..94. is_day is always 1.
  for (const std::string& v : variables) {
    if (v == "temperature_2m") current[v] = temperature, units[v] = "°C";
    else if (v == "wind_speed_10m") current[v] = wind_unit == "m/s" ? wind_ms : round_to(wind_ms * 3.6, 0.1), units[v] = wind_unit;
    else if (v == "weather_code") current[v] = code, units[v] = "wmo code";
    else if (v == "surface_pressure") current[v] = pressure, units[v] = "hPa";
    else if (v == "relative_humidity_2m") current[v] = 40 + static_cast<int>(std::fabs(*lon)) % 55, units[v] = "%";
    else if (v == "is_day") current[v] = 1, units[v] = "";
  }
  // Coordinates are echoed on a 0.02 grid; the current blocks appear only when at least one
  // variable was asked for.
  json body = {{"latitude", round_to(*lat, 0.02)},
               {"longitude", round_to(*lon, 0.02)},
               {"generationtime_ms", 0.05},
               {"utc_offset_seconds", offset_s},
               {"timezone", zone},
               {"timezone_abbreviation", abbreviation},
               {"elevation", 40.0}};
  if (!variables.empty()) {
    body["current_units"] = units;
    body["current"] = current;
  }
  return SimReply{200, body.dump()};
}

// A plain file name of the folder: letters, digits, '_', '-', '.', never a path.
bool safe_file_name(const std::string& name) {
  // A leading '.' rules out "." and "..". Neither '/' nor '\\' is in the allowed set, so the name
  // is always a single entry of map_dir.
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
  });
}

SimReply map_file(const std::string& path, const std::string& map_dir) {
  // The name is the rest of the path after kSimMapPrefix, whose presence sim_is_world_path has
  // already checked.
  const std::string name = path.substr(std::string(kSimMapPrefix).size());
  // No map folder, a refused name and an unreadable file all give the same 404 body.
  if (map_dir.empty() || !safe_file_name(name)) return SimReply{404, "404: Not Found"};
  std::ifstream in(std::filesystem::path(map_dir) / name, std::ios::binary);
  if (!in) return SimReply{404, "404: Not Found"};
  // Read in binary mode and returned byte for byte.
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return SimReply{200, std::move(body)};
}

}  // namespace

bool sim_is_world_path(const std::string& path) {
  // The forecast matches its exact path only, while map files match by prefix.
  return path == kForecastPath || path.rfind(kSimMapPrefix, 0) == 0;
}

std::optional<SimReply> sim_world_route(const std::string& method, const std::string& target, const std::string& map_dir,
                                        int64_t now_ms) {
  const std::string path = sim_target_path(target);
  if (!sim_is_world_path(path)) return std::nullopt;
  // Other methods get 405 with an empty body, before the query is parsed.
  if (method != "GET") return SimReply{405, ""};
  if (path == kForecastPath) return forecast(sim_parse_query(sim_target_query(target)), now_ms);
  return map_file(path, map_dir);
}
