#include "world/map_view.h"

#include <algorithm>
#include <cmath>

ScreenPoint project(const MapView& view, double lat, double lon, ScreenPoint origin, float s) {
  const auto fx = float((lon + 180.0) / 360.0);
  const auto fy = float((90.0 - lat) / 180.0);
  return {fx * kMapWidth * s * view.zoom + origin.x + view.pan_x,
          ((fy * 1000.0f * s - 500.0f * s) * 1.15f + 500.0f * s) * view.zoom + origin.y + view.pan_y};
}

bool spans_antimeridian(const MapView& view, float x1, float x2, float s) {
  return std::fabs(x1 - x2) >= projected_map_width(view, s) / 2;
}

void fit_and_clamp(MapView& view, float area_width, float area_height, float s) {
  const float fit = area_height / (kMapHeight * s);
  if (view.fit_pending) {
    view.fit_pending = false;
    view.zoom = fit;
    view.pan_x = (area_width - kMapWidth * s * fit) / 2;
    view.pan_y = 75.0f * s * fit;
  } else {
    view.zoom = std::max(view.zoom, fit);
  }
  const float w = area_width - kMapWidth * s * view.zoom;
  view.pan_x = w > 0 ? w / 2 : std::clamp(view.pan_x, w, 0.0f);
  view.pan_y = std::min(view.pan_y, 75.0f * s * view.zoom);
  view.pan_y = std::max(view.pan_y, area_height - 1075.0f * s * view.zoom);
}

void wheel_zoom(MapView& view, float wheel, ScreenPoint mouse, ScreenPoint origin) {
  if (wheel == 0) return;
  const float zoom = std::clamp(view.zoom * (1.0f + 0.1f * wheel), 0.1f, 10.0f);
  const float r = zoom / view.zoom;
  view.pan_x -= (mouse.x - origin.x - view.pan_x) * (r - 1);
  view.pan_y -= (mouse.y - origin.y - view.pan_y) * (r - 1);
  view.zoom = zoom;
}
