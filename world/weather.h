#pragma once
// The weather of a selected place: the forecast request, its reply, and the texts of the info box.
#include <optional>
#include <string>

struct WeatherReply {
  float temperature = 0;  // °C
  float wind_speed = 0;   // m/s (asked for in m/s)
  int weather_code = 0;   // WMO code
  float pressure = 0;     // hPa
  std::optional<int> utc_offset_s;
  std::optional<std::string> tz_abbrev;
};

// The weather shown in the info box: the reply of the last request that succeeded since the
// last request started (one set for the whole page, not one per place).
struct WeatherState {
  float temperature = 0;  // °C
  float wind_speed = 0;   // m/s
  int weather_code = 0;   // WMO code
  float pressure = 0;     // hPa
  int utc_offset_s = 0;   // seconds added to UTC for the place's local time
  std::string tz_abbrev;
  bool busy = false;   // a request runs
  bool valid = false;  // the fields hold a reply

  // Stores a reply; a missing offset or abbreviation keeps the previous one.
  void store(const WeatherReply& reply);
};

// Request target for the current weather at a place, coordinates with four decimals.
std::string weather_target(double lat, double lon);

// The reply's values, or nothing when it is not JSON, has no "current" object, or a value is
// missing or of the wrong type.
std::optional<WeatherReply> parse_weather_reply(const std::string& body);

const char* weather_code_text(int code);

// 12345678 reads "12.345.678".
std::string population_text(long long population);

// Hours east of UTC guessed from the longitude alone: longitude / 15, rounded half away from zero.
float estimate_utc_offset_hours(double lon);
