#include "world/map_view.h"

#include <gtest/gtest.h>

namespace {

TEST(MapView, ProjectionCornersAndCentre) {
  struct Case {
    double lat, lon;
    float x, y;  // at zoom 1, ui scale 2, origin (10, 20), pan (5, 7)
  };
  const Case cases[] = {
      {90, -180, 15, 27 - 150},
      {-90, 180, 15 + 4140, 27 + 2150},
      {0, 0, 15 + 2070, 27 + 1000},
  };
  MapView view;
  view.pan_x = 5;
  view.pan_y = 7;
  for (const Case& c : cases) {
    const ScreenPoint p = project(view, c.lat, c.lon, {10, 20}, 2.0f);
    EXPECT_NEAR(p.x, c.x, 1e-3) << c.lat << "," << c.lon;
    EXPECT_NEAR(p.y, c.y, 1e-3) << c.lat << "," << c.lon;
  }
}

TEST(MapView, FirstFrameFitsTheHeight) {
  MapView view;
  fit_and_clamp(view, 3000, 1150, 1.0f);
  EXPECT_FALSE(view.fit_pending);
  EXPECT_FLOAT_EQ(view.zoom, 1.0f);
  EXPECT_FLOAT_EQ(view.pan_y, 75.0f);
  EXPECT_FLOAT_EQ(view.pan_x, (3000 - 2070) / 2.0f);
  // Top and bottom of the map touch the area's edges.
  EXPECT_NEAR(project(view, 90, 0, {0, 0}, 1).y, 0, 1e-3);
  EXPECT_NEAR(project(view, -90, 0, {0, 0}, 1).y, 1150, 1e-3);
}

TEST(MapView, ClampsKeepTheMapInTheArea) {
  struct Case {
    const char* what;
    float zoom, pan_x, pan_y;
    float want_zoom, want_pan_x, want_pan_y;
  };
  // Area 1000 x 575 at ui scale 1: fit zoom 0.5, map 1035 wide at the fit.
  const Case cases[] = {
      {"below fit zoom", 0.2f, 0, 0, 0.5f, 0, 37.5f},
      {"dragged past the left edge", 2, 100, 0, 2, 0, 0},
      {"dragged past the right edge", 2, -9000, 0, 2, 1000 - 4140, 0},
      {"dragged past the top", 2, -10, 500, 2, -10, 150},
      {"dragged past the bottom", 2, -10, -9000, 2, -10, 575 - 2150},
  };
  for (const Case& c : cases) {
    MapView view{c.zoom, c.pan_x, c.pan_y, false};
    fit_and_clamp(view, 1000, 575, 1.0f);
    EXPECT_FLOAT_EQ(view.zoom, c.want_zoom) << c.what;
    EXPECT_FLOAT_EQ(view.pan_x, c.want_pan_x) << c.what;
    EXPECT_FLOAT_EQ(view.pan_y, c.want_pan_y) << c.what;
  }
  MapView narrow{0.5f, -300, 0, false};
  fit_and_clamp(narrow, 2000, 575, 1.0f);
  EXPECT_FLOAT_EQ(narrow.pan_x, (2000 - 1035) / 2.0f);  // narrower than the area: centred
}

TEST(MapView, WheelZoomKeepsThePointUnderTheMouse) {
  const ScreenPoint origin{40, 60};
  const ScreenPoint mouse{700, 400};
  MapView view{1.0f, -200, -100, false};
  // The place under the mouse: invert the projection at zoom 1.
  const double lon = (mouse.x - origin.x - view.pan_x) / 2070.0 * 360.0 - 180.0;
  const double fy = (((mouse.y - origin.y - view.pan_y) - 500.0) / 1.15 + 500.0) / 1000.0;
  const double lat = 90.0 - fy * 180.0;
  wheel_zoom(view, 1, mouse, origin);
  EXPECT_FLOAT_EQ(view.zoom, 1.1f);
  const ScreenPoint p = project(view, lat, lon, origin, 1.0f);
  EXPECT_NEAR(p.x, mouse.x, 0.05);
  EXPECT_NEAR(p.y, mouse.y, 0.05);

  MapView fitted;
  fit_and_clamp(fitted, 2000, 1150, 1.0f);
  wheel_zoom(fitted, -1, mouse, origin);
  fit_and_clamp(fitted, 2000, 1150, 1.0f);
  EXPECT_FLOAT_EQ(fitted.zoom, 1.0f);  // a step down at the fit stays at the fit

  MapView deep{9.5f, 0, 0, false};
  wheel_zoom(deep, 3, mouse, origin);
  EXPECT_FLOAT_EQ(deep.zoom, 10.0f);
}

TEST(MapView, LinesAcrossTheAntimeridianUseTheProjectedWidth) {
  const MapView view{2.0f, 0, 0, false};
  // Projected width 2070 * 1.5 * 2 = 6210; half is 3105.
  EXPECT_FALSE(spans_antimeridian(view, 0, 3104, 1.5f));
  EXPECT_TRUE(spans_antimeridian(view, 0, 3105, 1.5f));
  EXPECT_TRUE(spans_antimeridian(view, 6000, 10, 1.5f));
}

}  // namespace
