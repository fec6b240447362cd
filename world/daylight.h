#pragma once
// Where the sun is up: the solar declination and subsolar longitude for an instant, the daylight
// longitude spans at a latitude, and the day/night terminator line.
#include <ctime>
#include <vector>

struct SunPosition {
  double declination = 0;        // degrees
  double subsolar_longitude = 0;  // degrees, in [-180, 180]
};

struct LonSpan {
  double from = 0;  // degrees, west end
  double to = 0;    // degrees, east end
};

struct LatLon {
  double lat = 0;
  double lon = 0;
};

SunPosition sun_position(std::time_t utc);

// Brings a longitude into [-180, 180].
double wrap_longitude(double lon);

// The longitude spans in daylight at latitude `lat`: none (night), one, or two split at the
// antimeridian; the whole circle when the sun never sets there.
std::vector<LonSpan> daylight_spans(double lat, const SunPosition& sun);

// The terminator as a closed line: 401 points down its eastern half, then 401 up its western half,
// leaving out latitudes where the sun neither rises nor sets.
std::vector<LatLon> terminator_points(const SunPosition& sun);
