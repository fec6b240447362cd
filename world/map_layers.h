#pragma once
// What the World page's layers show, worked out without a window: place markers and which one
// the mouse is over, country label anchors, the info box's lines, and the daylight tint's
// rectangles with the terminator line, all in screen coordinates of the map area.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "world/daylight.h"
#include "world/map_data.h"
#include "world/map_view.h"
#include "world/weather.h"

// Places with fewer inhabitants get no marker and cannot be selected.
inline constexpr int kMarkerMinPopulation = 1'000'000;
// Zoom above which every country and every place is labelled.
inline constexpr float kCountryLabelZoom = 2.2f;
inline constexpr float kPlaceLabelZoom = 3.5f;

// The place marker's radius in pixels: grows with the zoom, within [1.5 px, 12 units].
float place_radius(float zoom, float ui_scale);

// The index of the last marked place (list order) within radius + 4 units of the mouse; -1 none.
int hovered_place(const std::vector<Place>& places, const MapView& view, ScreenPoint origin, float ui_scale,
                  ScreenPoint mouse);

// A country's label centre: the mean of the projected points of its largest polygon (by
// projected area; the first of equals); nothing for a country without points.
std::optional<ScreenPoint> country_label_centre(const Country& country, const MapView& view, ScreenPoint origin,
                                                float ui_scale);

// Whether a country's triangle is filled. A triangle whose longitudes lie 180 degrees or more
// apart comes from a ring that jumps across the antimeridian and would be drawn round the whole
// map: it is left out. Antarctica's rings run from -180 to 180 and close along the pole, so its
// wide triangles are its own interior and are filled.
bool fills_triangle(const Country& country, const MapPoint& a, const MapPoint& b, const MapPoint& c);

// The info box's texts for the selected place at UTC time `now`.
struct InfoBoxLines {
  std::string title;       // "Paris - 18:05 (CET)"
  std::string country;
  std::string population;  // "Population: 11.017.230"
  enum class Weather { loading, shown, unavailable } weather = Weather::unavailable;
  std::string condition, temperature_wind, pressure;  // when shown
};
InfoBoxLines info_box_lines(const Place& place, const WeatherState& weather, std::time_t now);

struct ScreenRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The daylight tint: latitude bands (at least 180, one per pixel row of the zoomed map) clipped
// to the area, each filled over the longitudes where the sun is up. `out` is reused.
void daylight_rects(const MapView& view, ScreenPoint origin, float area_height, float ui_scale, const SunPosition& sun,
                    std::vector<ScreenRect>& out);

// The terminator as screen segments, leaving out those that wrap round the antimeridian.
struct ScreenSegment {
  ScreenPoint a, b;
};
void terminator_segments(const MapView& view, ScreenPoint origin, float ui_scale, const SunPosition& sun,
                         std::vector<ScreenSegment>& out);
