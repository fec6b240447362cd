// The World page drawn headless and used with the mouse through the UI harness, against the
// local map host and forecast service: waiting, clicking places, the weather in the info box,
// and panning and zooming.
#include <gtest/gtest.h>

#include <chrono>

#include "shell/app_state.h"
#include "tests/shell_ui/text_capture.h"
#include "tests/support/ui_harness.h"
#include "tests/support/wait_until.h"
#include "tests/world/local_world.h"
#include "world/world_window.h"

using namespace std::chrono_literals;

namespace {

class WorldPage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world_.ok()); }

  void load() {
    ASSERT_TRUE(window_->load_map_data());
    ASSERT_TRUE(wait_until([&] { return window_->is_loaded(); }, 20s));
    ui_.frame(draw_);
  }
  // Where the map area starts on screen (the page's invisible map button).
  ScreenPoint origin() const {
    const auto item = ui_.find("MapInteraction");
    EXPECT_TRUE(item);
    return item ? ScreenPoint{item->rect.Min.x, item->rect.Min.y} : ScreenPoint{};
  }
  ImVec2 where(double lat, double lon) const {
    const ScreenPoint p = project(window_->view, lat, lon, origin(), 1.0f);
    return ImVec2(p.x, p.y);
  }
  int index_of(const std::string& name) {
    std::lock_guard lock(window_->data_mutex);
    for (size_t i = 0; i < window_->places.size(); ++i)
      if (window_->places[i].name == name) return static_cast<int>(i);
    return -1;
  }
  bool shows(const std::string& text) const { return capture_.shows(text); }
  size_t forecasts() { return world_.sim().requests("/v1/forecast"); }

  LocalWorld world_;
  std::unique_ptr<WorldWindow> window_ = std::make_unique<WorldWindow>();
  AppState state_;
  test::UiHarness ui_;
  TextCapture capture_;
  test::UiHarness::Draw draw_ = capture_.wrap([this] { window_->render(state_); });
};

}  // namespace

TEST_F(WorldPage, WaitsForTheDataThenDrawsTheMap) {
  ui_.frame(draw_);
  EXPECT_TRUE(shows("Waiting for data..."));
  EXPECT_TRUE(shows("WORLD MAP"));
  load();
  EXPECT_FALSE(shows("Waiting for data..."));
  // The first frame fitted the map's height to the area.
  const auto area = ui_.find("MapInteraction");
  ASSERT_TRUE(area);
  EXPECT_NEAR(window_->view.zoom, area->rect.GetHeight() / 1150.0f, 1e-4);
}

TEST_F(WorldPage, AClickSelectsTheHoveredPlaceAndStartsOneRequest) {
  SimFault silent;  // the request stays open: the page stays busy
  silent.silence = true;
  world_.sim().set_fault("/v1/forecast", silent);
  load();
  const int paris = index_of("Paris"), sydney = index_of("Sydney");
  ASSERT_GE(paris, 0);
  ASSERT_GE(sydney, 0);

  // Beside the place but outside its reach: nothing happens.
  const ImVec2 at_paris = where(48.8566, 2.3522);
  ui_.click_at(ImVec2(at_paris.x + 30, at_paris.y), draw_);
  EXPECT_EQ(window_->selected_place, -1);

  ui_.click_at(at_paris, draw_);
  EXPECT_EQ(window_->selected_place, paris);
  EXPECT_TRUE(window_->weather_running());
  EXPECT_TRUE(shows("Loading weather..."));
  EXPECT_TRUE(shows("Paris - "));
  EXPECT_TRUE(shows("Population: 11.017.230"));
  ASSERT_TRUE(wait_until([&] { return forecasts() == 1; }));

  // A second place while the first request runs: selected, but no second request.
  ui_.click_at(where(-33.8688, 151.2093), draw_);
  EXPECT_EQ(window_->selected_place, sydney);
  EXPECT_TRUE(shows("Sydney - "));
  EXPECT_TRUE(shows("Loading weather..."));
  window_.reset();  // ends the open request
  EXPECT_EQ(forecasts(), 1u);
}

TEST_F(WorldPage, TheReplyFillsTheInfoBoxAndAFailureSaysSo) {
  load();
  ui_.click_at(where(48.8566, 2.3522), draw_);
  ASSERT_TRUE(wait_until([&] { return !window_->weather_running(); }, 20s));
  ui_.frame(draw_);
  EXPECT_TRUE(shows("(CET)"));
  EXPECT_TRUE(shows("Condition: "));
  EXPECT_TRUE(shows("Temperature: "));
  EXPECT_TRUE(shows("Pressure: "));

  SimFault broken;
  broken.status = 500;
  world_.sim().set_fault("/v1/forecast", broken);
  ui_.click_at(where(-33.8688, 151.2093), draw_);
  ASSERT_TRUE(wait_until([&] { return !window_->weather_running(); }, 20s));
  ui_.frame(draw_);
  EXPECT_TRUE(shows("Weather unavailable"));
  EXPECT_FALSE(shows("Condition: "));
  EXPECT_EQ(forecasts(), 2u);
}

TEST_F(WorldPage, WheelZoomsAboutTheMouseAndDragPans) {
  load();
  const float fit = window_->view.zoom;
  const ImVec2 at_paris = where(48.8566, 2.3522);
  ui_.wheel(at_paris, 3, draw_);
  ui_.frame(draw_);
  EXPECT_GT(window_->view.zoom, fit * 1.2f);
  const ImVec2 after = where(48.8566, 2.3522);
  EXPECT_NEAR(after.x, at_paris.x, 0.5f);
  EXPECT_NEAR(after.y, at_paris.y, 0.5f);

  const float pan_x = window_->view.pan_x;
  ui_.drag(ImVec2(at_paris.x, at_paris.y), ImVec2(at_paris.x - 100, at_paris.y), draw_);
  EXPECT_LT(window_->view.pan_x, pan_x - 50);
}

namespace {

// Antarctica as the map data has it: a coast wholly south of -60 from -180 to 180, its ring
// closed along the pole.
const char* const kAntarctica = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","properties":{"NAME":"Antarctica","GU_A3":"ATA"},
  "geometry":{"type":"Polygon","coordinates":[[[-180,-70],[-120,-66],[-60,-64],[0,-70],[60,-67],[120,-66],
   [180,-70],[180,-90],[-180,-90],[-180,-70]]]}}]})";

bool inside(ImVec2 a, ImVec2 b, ImVec2 c, ImVec2 p) {
  const auto side = [](ImVec2 u, ImVec2 v, ImVec2 w) { return (v.x - u.x) * (w.y - u.y) - (v.y - u.y) * (w.x - u.x); };
  const float d1 = side(a, b, p), d2 = side(b, c, p), d3 = side(c, a, p);
  return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

// Whether a triangle in the countries' fill colour covers screen point p.
bool filled_at(const ImDrawData* data, ImVec2 p) {
  const ImU32 fill = ImGui::ColorConvertFloat4ToU32(ImVec4(0.06f, 0.06f, 0.08f, 1));
  for (const ImDrawList* list : data->CmdLists)
    for (const ImDrawCmd& cmd : list->CmdBuffer)
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawVert* v[3];
        for (unsigned k = 0; k < 3; ++k)
          v[k] = &list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])];
        if (v[0]->col == fill && inside(v[0]->pos, v[1]->pos, v[2]->pos, p)) return true;
      }
  return false;
}

}  // namespace

TEST(WorldPageFill, AntarcticaIsFilledFromItsCoastToTheBottomEdge) {
  LocalWorld world(kAntarctica);
  ASSERT_TRUE(world.ok());
  auto window = std::make_unique<WorldWindow>();
  AppState state;
  test::UiHarness ui;
  const test::UiHarness::Draw draw = [&] { window->render(state); };
  ASSERT_TRUE(window->load_map_data());
  ASSERT_TRUE(wait_until([&] { return window->is_loaded(); }, 20s));
  ui.frames(2, draw);
  const auto area = ui.find("MapInteraction");
  ASSERT_TRUE(area);
  const ScreenPoint origin{area->rect.Min.x, area->rect.Min.y};
  const auto at = [&](double lat, double lon) {
    const ScreenPoint p = project(window->view, lat, lon, origin, 1.0f);
    return ImVec2(p.x, p.y);
  };
  for (double lon : {-175.0, -90.0, 0.0, 90.0, 175.0}) {
    EXPECT_TRUE(filled_at(ui.draw_data(), at(-75, lon))) << "inland at longitude " << lon;
    EXPECT_TRUE(filled_at(ui.draw_data(), at(-89.5, lon))) << "by the pole at longitude " << lon;
    EXPECT_FALSE(filled_at(ui.draw_data(), at(-55, lon))) << "at sea at longitude " << lon;
  }
}
