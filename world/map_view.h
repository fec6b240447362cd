#pragma once
// Placement of the World map in its area: an equirectangular projection stretched vertically,
// the fit and clamps that keep the map filling the area, and zoom about the mouse.
struct ScreenPoint {
  float x = 0;
  float y = 0;
};

struct MapView {
  float zoom = 1.0f;
  float pan_x = 0;  // offset of the projection origin from the map area's top-left corner, pixels
  float pan_y = 0;
  bool fit_pending = true;  // the first frame fits the map to the area
};

// At zoom 1 the map is 2070 x 1150 units; latitude 90 lands at -75 units and -90 at 1075 units.
constexpr float kMapWidth = 2070.0f;
constexpr float kMapHeight = 1150.0f;

ScreenPoint project(const MapView& view, double lat, double lon, ScreenPoint origin, float ui_scale);

// The projected map's full width: lines whose ends lie half of it or more apart horizontally wrap
// round the antimeridian and are not drawn.
inline float projected_map_width(const MapView& view, float ui_scale) { return kMapWidth * ui_scale * view.zoom; }
bool spans_antimeridian(const MapView& view, float x1, float x2, float ui_scale);

// First frame: fit the map's height to the area. Later frames: zoom never below that fit, the map
// centred when narrower than the area and never dragged past an edge.
void fit_and_clamp(MapView& view, float area_width, float area_height, float ui_scale);

// One wheel movement `wheel` with the mouse at `mouse` (area origin `origin`): zoom by 10 % per
// step within [0.1, 10], keeping the point under the mouse in place.
void wheel_zoom(MapView& view, float wheel, ScreenPoint mouse, ScreenPoint origin);
