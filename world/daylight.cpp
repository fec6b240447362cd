#include "world/daylight.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
double radians(double degrees) { return degrees * kPi / 180.0; }
double degrees(double radians) { return radians * 180.0 / kPi; }

}  // namespace

double wrap_longitude(double lon) {
  while (lon > 180) lon -= 360;
  while (lon < -180) lon += 360;
  return lon;
}

SunPosition sun_position(std::time_t utc) {
  std::tm t{};
  gmtime_r(&utc, &t);
  SunPosition sun;
  sun.declination = -23.45 * std::cos(radians((t.tm_yday + 11) * 360.0 / 365.0));
  const double hours = t.tm_hour + t.tm_min / 60.0 + t.tm_sec / 3600.0;
  sun.subsolar_longitude = wrap_longitude((12.0 - hours) * 15.0);
  return sun;
}

std::vector<LonSpan> daylight_spans(double lat, const SunPosition& sun) {
  const double k = -std::tan(radians(lat)) * std::tan(radians(sun.declination));
  if (k <= -1) return {{-180, 180}};
  if (k >= 1) return {};
  const double h = degrees(std::acos(k));
  const double u = wrap_longitude(sun.subsolar_longitude + h);
  const double v = wrap_longitude(sun.subsolar_longitude - h);
  if (u > v) return {{v, u}};
  return {{-180, u}, {v, 180}};
}

std::vector<LatLon> terminator_points(const SunPosition& sun) {
  const double a = 90.0 - std::fabs(sun.declination) - 0.01;
  const double tan_d = std::tan(radians(sun.declination));
  std::vector<LatLon> points;
  points.reserve(802);
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i <= 400; ++i) {
      const double lat = half == 0 ? a - i * (2 * a / 400) : -a + i * (2 * a / 400);
      const double k = std::tan(radians(lat)) * tan_d;
      if (std::fabs(k) > 1) continue;
      const double h = degrees(std::acos(-k));
      points.push_back({lat, wrap_longitude(half == 0 ? sun.subsolar_longitude + h : sun.subsolar_longitude - h)});
    }
  }
  return points;
}
