#include "world/weather.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

using nlohmann::json;

std::string weather_target(double lat, double lon) {
  char target[256];
  std::snprintf(target, sizeof target,
                "/v1/forecast?latitude=%.4f&longitude=%.4f&current=temperature_2m,wind_speed_10m,weather_code,"
                "surface_pressure&timezone=auto&wind_speed_unit=ms",
                lat, lon);
  return target;
}

namespace {

int checked_int(const json& value) {
  const double d = value.get<double>();
  if (!(d >= double(std::numeric_limits<int>::min()) && d <= double(std::numeric_limits<int>::max())))
    throw std::out_of_range("integer out of range");
  return int(d);
}

}  // namespace

std::optional<WeatherReply> parse_weather_reply(const std::string& body) {
  const json root = json::parse(body, nullptr, false);
  if (root.is_discarded() || !root.is_object() || !root.contains("current")) return std::nullopt;
  try {
    const json& current = root.at("current");
    WeatherReply reply;
    reply.temperature = current.at("temperature_2m").get<float>();
    reply.wind_speed = current.at("wind_speed_10m").get<float>();
    reply.weather_code = checked_int(current.at("weather_code"));
    reply.pressure = current.at("surface_pressure").get<float>();
    if (root.contains("utc_offset_seconds")) reply.utc_offset_s = checked_int(root.at("utc_offset_seconds"));
    if (root.contains("timezone_abbreviation")) reply.tz_abbrev = root.at("timezone_abbreviation").get<std::string>();
    return reply;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void WeatherState::store(const WeatherReply& reply) {
  temperature = reply.temperature;
  wind_speed = reply.wind_speed;
  weather_code = reply.weather_code;
  pressure = reply.pressure;
  if (reply.utc_offset_s) utc_offset_s = *reply.utc_offset_s;
  if (reply.tz_abbrev) tz_abbrev = *reply.tz_abbrev;
  valid = true;
}

const char* weather_code_text(int code) {
  if (code == 0) return "Clear sky";
  if (code >= 1 && code <= 3) return "Partly cloudy";
  if (code >= 45 && code <= 48) return "Fog";
  if (code >= 51 && code <= 55) return "Drizzle";
  if (code >= 61 && code <= 65) return "Rain";
  if (code >= 71 && code <= 75) return "Snow";
  if (code >= 80 && code <= 82) return "Rain showers";
  if (code >= 95 && code <= 99) return "Thunderstorm";
  return "Cloudy";
}

std::string population_text(long long population) {
  const bool negative = population < 0;
  const auto magnitude = static_cast<unsigned long long>(population);
  const std::string digits = std::to_string(negative ? 0ULL - magnitude : magnitude);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += '.';
    text += digits[i];
  }
  return negative ? "-" + text : text;
}

float estimate_utc_offset_hours(double lon) { return float(std::round(lon / 15.0)); }
