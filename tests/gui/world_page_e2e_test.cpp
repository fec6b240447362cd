// The World page of the real program under a private X display, against the local exchange's
// process serving the real Natural Earth files and the forecast route, used with the X pointer
// as a user would: every country is drawn, the daylight tint agrees with the sun's position at
// the moment of the screenshot, the wheel zooms into Europe about the pointer, and a click on
// Paris fills the info box with its weather. Screenshots land in <build>/tests/gui/screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <imgui.h>

#include "shell/app_state.h"
#include "shell/files.h"
#include "tests/support/gui_e2e.h"
#include "world/daylight.h"
#include "world/geojson_reader.h"
#include "world/map_view.h"
#include "world/ui/world_palette.h"

namespace fs = std::filesystem;
using test::bright;
using namespace std::chrono_literals;

namespace {

// Without a window manager the window keeps its 1600 x 900; the page starts at (38, 52).
constexpr int kScreenW = 1600, kScreenH = 900;
constexpr float kPageX = 38, kPageW = kScreenW - 38;
constexpr double kParisLat = 48.8566, kParisLon = 2.3522;

struct Rgb {
  int r, g, b;
};
// A colour of the page as the screen holds it: 8 bits a channel, packed as Dear ImGui packs it.
Rgb on_screen(const ImVec4& colour) {
  const ImU32 c = ImGui::ColorConvertFloat4ToU32(colour);
  return {int(c >> IM_COL32_R_SHIFT & 0xFF), int(c >> IM_COL32_G_SHIFT & 0xFF), int(c >> IM_COL32_B_SHIFT & 0xFF)};
}
// What lies under the daylight tint as it shows where the sun is up: the tint is drawn last,
// over everything, blended by its alpha.
Rgb in_daylight(Rgb below) {
  const Rgb tint = on_screen(WorldPalette::kDaylight);
  const double a = (ImGui::ColorConvertFloat4ToU32(WorldPalette::kDaylight) >> IM_COL32_A_SHIFT & 0xFF) / 255.0;
  const auto blend = [a](int over, int under) { return int(std::lround(over * a + under * (1 - a))); };
  return {blend(tint.r, below.r), blend(tint.g, below.g), blend(tint.b, below.b)};
}
const Rgb kOcean = on_screen(WorldPalette::kMapBackground);
const Rgb kDayOcean = in_daylight(kOcean);
const Rgb kSelected = on_screen(WorldPalette::kPlaceSelected);
const Rgb kDaySelected = in_daylight(kSelected);

bool near(const uint8_t* p, Rgb c, int tolerance = 3) {
  return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}
bool ocean(const uint8_t* p) { return near(p, kOcean) || near(p, kDayOcean); }
// The selected place's marker, by night or under the daylight tint.
bool selected_marker(const uint8_t* p) { return near(p, kSelected) || near(p, kDaySelected); }
// Open sea: ocean for two pixels around, so no anti-aliased coast edge (a night pixel a quarter
// covered by the coastline is as bright as day ocean).
bool open_sea(const test::RgbaImage& img, int x, int y) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      if (!ocean(img.at(x + dx, y + dy))) return false;
  return true;
}
bool reddish(const uint8_t* p) { return p[0] > 150 && p[1] < 130 && p[2] < 130; }

fs::path natural_earth_dir() {
  if (const char* env = std::getenv("VEXALON_SHARED_DATA")) return fs::path(env) / "natural-earth";
  return fs::path(VEXALON_SOURCE_DIR) / ".." / "shared" / "data" / "natural-earth";
}

class WorldPageE2e : public test::GuiEndToEnd {
 protected:
  void SetUp() override {
    if (!fs::exists(natural_earth_dir() / "ne_110m_admin_0_countries.geojson"))
      GTEST_SKIP() << "no Natural Earth data at " << natural_earth_dir();
    ASSERT_NO_FATAL_FAILURE(
        set_up_session("world_page", 1920, 1080, {"--symbols", "50", "--map-data", natural_earth_dir().string()}));
    AppState state;
    state.view = AppView::World;
    write_app_state(state);
    ASSERT_NO_FATAL_FAILURE(start_app());

    std::string text;
    ASSERT_TRUE(read_file((natural_earth_dir() / "ne_110m_admin_0_countries.geojson").string(), text));
    ASSERT_TRUE(read_countries(text, countries_, segments_).complete);
  }

  // The map area's top edge: the first row of map background below the page's header.
  static int area_top(const test::RgbaImage& img) {
    for (int y = 60; y < 200; ++y)
      if (near(img.at(kPageX + 5, y), kOcean)) return y;
    return -1;
  }
  // The view the page fits on its first frame, for an area starting at row `top`.
  static MapView fitted_view(int top) {
    MapView view;
    fit_and_clamp(view, kPageW, float(kScreenH - top), 1.0f);
    return view;
  }
  static ScreenPoint at(const MapView& view, int top, double lat, double lon) {
    return project(view, lat, lon, {kPageX, float(top)}, 1.0f);
  }

  std::vector<Country> countries_;
  std::vector<MapSegment> segments_;
};

// A point inside the country: the centre of its largest triangle.
MapPoint inside(const Country& c) {
  MapPoint best = c.polygons.front().points.front();
  double best_area = -1;
  for (const MapPolygon& p : c.polygons)
    for (size_t i = 0; i + 2 < p.triangles.size(); i += 3) {
      const MapPoint &a = p.triangles[i], &b = p.triangles[i + 1], &d = p.triangles[i + 2];
      const double area = std::fabs((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
      if (area > best_area) {
        best_area = area;
        best = {(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3};
      }
    }
  return best;
}

}  // namespace

TEST_F(WorldPageE2e, MapDaylightZoomAndParisWeather) {
  // 1. The whole map at the fit zoom: the countries' fills are on screen.
  int top = -1;
  std::time_t taken = 0;
  ASSERT_TRUE(wait_for_screen("map",
                       [&](const test::RgbaImage& img) {
                         top = area_top(img);
                         if (top < 0) return false;
                         const ScreenPoint congo = at(fitted_view(top), top, -2, 23);
                         return !ocean(img.at(int(congo.x), int(congo.y)));
                       },
                       60s, &taken))
      << "the map was never drawn\n" << output();
  const MapView fit = fitted_view(top);
  int drawn = 0;
  std::string missing;
  for (const Country& c : countries_) {
    const MapPoint p = inside(c);
    const ScreenPoint s = at(fit, top, p.y, p.x);
    bool seen = false;
    for (int dy = -1; dy <= 1 && !seen; ++dy)
      for (int dx = -1; dx <= 1 && !seen; ++dx) {
        const int x = std::clamp(int(s.x) + dx, 0, kScreenW - 1), y = std::clamp(int(s.y) + dy, 0, kScreenH - 1);
        seen = !ocean(last_shot_.at(x, y));
      }
    if (seen) ++drawn;
    else missing += c.name + " ";
  }
  EXPECT_EQ(drawn, 177) << "not drawn: " << missing;

  // 2. The daylight tint where the sun is up at the moment of the screenshot: along two rows of
  // open sea, every pixel more than 3 degrees of longitude from the terminator is tinted on the
  // day side and plain on the night side.
  const SunPosition sun = sun_position(taken);
  int agree = 0, disagree = 0, day_seen = 0, night_seen = 0;
  std::string wrong;
  for (double lat : {-55.0, -40.0}) {
    const auto spans = daylight_spans(lat, sun);
    const int y = int(at(fit, top, lat, 0).y);
    for (int x = int(at(fit, top, 0, -180).x) + 2; x < int(at(fit, top, 0, 180).x) - 2; ++x) {
      const double lon = (x - kPageX - fit.pan_x) / (kMapWidth * fit.zoom) * 360.0 - 180.0;
      if (std::fabs(std::remainder(lon, 15.0)) < 0.8) continue;  // a meridian
      bool day = false, near_edge = false;
      for (const LonSpan& s : spans) {
        day = day || (lon >= s.from && lon <= s.to);
        near_edge = near_edge || (s.from > -180 && std::fabs(lon - s.from) < 3) || (s.to < 180 && std::fabs(lon - s.to) < 3);
      }
      if (near_edge) continue;
      if (!open_sea(last_shot_, x, y)) continue;  // land, coast or a place
      const uint8_t* p = last_shot_.at(x, y);
      const bool tinted = near(p, kDayOcean);
      (tinted == day ? agree : disagree)++;
      if (tinted != day)
        wrong += "(" + std::to_string(x) + "," + std::to_string(y) + " lon " + std::to_string(lon) + (day ? " day" : " night") +
                 " rgb " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ") ";
      (day ? day_seen : night_seen)++;
    }
  }
  EXPECT_GT(day_seen, 50);
  EXPECT_GT(night_seen, 50);
  EXPECT_EQ(disagree, 0) << agree << " pixels agree; disagreeing: " << wrong;

  // 3. The wheel over Paris zooms into Europe about the pointer, which stays on Paris.
  const ScreenPoint paris = at(fit, top, kParisLat, kParisLon);
  const std::string pointer = std::to_string(int(std::lround(paris.x))) + " " + std::to_string(int(std::lround(paris.y)));
  xdotool("mousemove --sync " + pointer);
  for (int i = 0; i < 16; ++i) xdotool("click 4");
  // Zoomed past 2.2, the countries are labelled: grey text appears all over Europe.
  ASSERT_TRUE(wait_for_screen("europe",
                       [&](const test::RgbaImage& img) {
                         int grey = 0;
                         for (int y = int(paris.y) - 150; y < int(paris.y) + 150; ++y)
                           for (int x = int(paris.x) - 250; x < int(paris.x) + 250; ++x) {
                             const uint8_t* p = img.at(x, y);
                             grey += p[0] > 90 && p[0] < 170 && std::abs(p[0] - p[1]) < 6 && std::abs(p[1] - p[2]) < 8;
                           }
                         return grey > 1000;
                       },
                       60s))
      << "no zoomed map with labels\n" << output();

  // 4. A click on Paris selects it and the info box fills with its weather (three lines below
  // the divider, none of them the red "Weather unavailable").
  xdotool("click 1");  // the pointer is still there (a --sync move to where it is would never return)
  const int box_x0 = kScreenW - 15 - 320, box_y0 = top + 15;
  ASSERT_TRUE(wait_for_screen("paris",
                       [&](const test::RgbaImage& img) {
                         int red = 0, lowest_text = 0;
                         for (int y = box_y0 + 70; y < box_y0 + 145; ++y)
                           for (int x = box_x0 + 10; x < box_x0 + 310; ++x) {
                             red += reddish(img.at(x, y)) ? 1 : 0;
                             if (bright(img.at(x, y))) lowest_text = y;
                           }
                         bool marker = false;
                         for (int dy = -2; dy <= 2; ++dy)
                           for (int dx = -2; dx <= 2; ++dx) marker = marker || selected_marker(img.at(int(paris.x) + dx, int(paris.y) + dy));
                         return marker && red == 0 && lowest_text > box_y0 + 68 + 8 + 2 * 17;
                       },
                       60s))
      << "Paris's weather never showed\n" << output();

  stop_app();
}
