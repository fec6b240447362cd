#include "world/map_layers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

float place_radius(float zoom, float s) {
  float r = 2.0f * s * std::sqrt(zoom);
  if (zoom > 1) r *= std::pow(zoom, 0.3f);
  return std::clamp(r, 1.5f, std::max(1.5f, 12.0f * s));
}

int hovered_place(const std::vector<Place>& places, const MapView& view, ScreenPoint origin, float s,
                  ScreenPoint mouse) {
  const double reach = place_radius(view.zoom, s) + 4.0 * s;
  int hovered = -1;
  for (size_t i = 0; i < places.size(); ++i) {
    if (places[i].population < kMarkerMinPopulation) continue;
    const ScreenPoint p = project(view, places[i].lat, places[i].lon, origin, s);
    const double dx = double(mouse.x) - p.x, dy = double(mouse.y) - p.y;
    if (std::sqrt(dx * dx + dy * dy) < reach) hovered = static_cast<int>(i);
  }
  return hovered;
}

std::optional<ScreenPoint> country_label_centre(const Country& country, const MapView& view, ScreenPoint origin,
                                                float s) {
  // A country with islands or lands overseas (France with French Guiana) would be labelled
  // between its parts, out at sea, if every polygon counted.
  std::optional<ScreenPoint> centre;
  double largest = -1;
  for (const MapPolygon& polygon : country.polygons) {
    if (polygon.points.empty()) continue;
    const ScreenPoint first = project(view, polygon.points[0].y, polygon.points[0].x, origin, s);
    ScreenPoint previous = first;
    double sx = first.x, sy = first.y, twice_area = 0;  // the area by the shoelace formula
    for (size_t i = 1; i < polygon.points.size(); ++i) {
      const ScreenPoint p = project(view, polygon.points[i].y, polygon.points[i].x, origin, s);
      sx += p.x;
      sy += p.y;
      twice_area += double(previous.x) * p.y - double(p.x) * previous.y;
      previous = p;
    }
    twice_area += double(previous.x) * first.y - double(first.x) * previous.y;
    if (std::fabs(twice_area) > largest) {
      largest = std::fabs(twice_area);
      const double n = double(polygon.points.size());
      centre = ScreenPoint{float(sx / n), float(sy / n)};
    }
  }
  return centre;
}

bool fills_triangle(const Country& country, const MapPoint& a, const MapPoint& b, const MapPoint& c) {
  if (country.code == "ATA") return true;
  return std::fabs(a.x - b.x) < 180 && std::fabs(b.x - c.x) < 180 && std::fabs(a.x - c.x) < 180;
}

InfoBoxLines info_box_lines(const Place& place, const WeatherState& weather, std::time_t now) {
  // Before a reply the offset is guessed from the longitude, to whole hours.
  const long offset = weather.valid ? weather.utc_offset_s : long(estimate_utc_offset_hours(place.lon)) * 3600;
  const std::time_t local = now + offset;
  std::tm t{};
  gmtime_r(&local, &t);
  char time_text[96];
  if (weather.valid)
    std::snprintf(time_text, sizeof time_text, "%02d:%02d (%s)", t.tm_hour, t.tm_min, weather.tz_abbrev.c_str());
  else
    std::snprintf(time_text, sizeof time_text, "%02d:%02d", t.tm_hour, t.tm_min);

  InfoBoxLines lines;
  lines.title = place.name + " - " + time_text;
  lines.country = place.country;
  lines.population = "Population: " + population_text(place.population);
  if (weather.busy) {
    lines.weather = InfoBoxLines::Weather::loading;
  } else if (weather.valid) {
    lines.weather = InfoBoxLines::Weather::shown;
    char text[128];
    lines.condition = std::string("Condition: ") + weather_code_text(weather.weather_code);
    std::snprintf(text, sizeof text, "Temperature: %.1f\u00b0C | Wind: %.1f m/s", weather.temperature, weather.wind_speed);
    lines.temperature_wind = text;
    std::snprintf(text, sizeof text, "Pressure: %.0f hPa", weather.pressure);
    lines.pressure = text;
  }
  return lines;
}

void daylight_rects(const MapView& view, ScreenPoint origin, float area_height, float s, const SunPosition& sun,
                    std::vector<ScreenRect>& out) {
  out.clear();
  const int bands = std::max(180, static_cast<int>(view.zoom * area_height));
  const double step = 179.8 / bands;
  const float west = project(view, 0, -180, origin, s).x;
  const float east = project(view, 0, 180, origin, s).x;
  const auto x_of = [&](double lon) { return project(view, 0, lon, origin, s).x; };
  const float top = origin.y, bottom = origin.y + area_height;
  for (int i = 0; i < bands; ++i) {
    const double lat_top = 89.9 - i * step;
    const double lat_bottom = 89.9 - (i + 1) * step;
    const float y0 = std::max(top, project(view, lat_top, 0, origin, s).y);
    const float y1 = std::min(bottom, project(view, lat_bottom, 0, origin, s).y);
    if (y1 <= y0) continue;
    for (const LonSpan& span : daylight_spans((lat_top + lat_bottom) / 2, sun)) {
      const float x0 = span.from <= -180 ? west : x_of(span.from);
      const float x1 = span.to >= 180 ? east : x_of(span.to);
      if (x1 > x0) out.push_back({x0, y0, x1, y1});
    }
  }
}

void terminator_segments(const MapView& view, ScreenPoint origin, float s, const SunPosition& sun,
                         std::vector<ScreenSegment>& out) {
  out.clear();
  const std::vector<LatLon> line = terminator_points(sun);
  for (size_t i = 0; i < line.size(); ++i) {
    const LatLon& a = line[i];
    const LatLon& b = line[(i + 1) % line.size()];  // closed: the last point joins the first
    const ScreenPoint pa = project(view, a.lat, a.lon, origin, s);
    const ScreenPoint pb = project(view, b.lat, b.lon, origin, s);
    if (!spans_antimeridian(view, pa.x, pb.x, s)) out.push_back({pa, pb});
  }
}
