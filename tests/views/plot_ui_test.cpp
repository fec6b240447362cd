// The plotting layer in headless frames: linked pan and zoom, the row splitter, shared edges.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/ui_harness.h"
#include "views/ui/plot/plot.h"

namespace {

constexpr double kNow = 1765700000;

struct RowsScene {
  float ratios[2] = {0.75f, 0.25f};
  bool set_x = true;
  PlotLimits top, bottom;
  ImVec2 top_pos, top_size, bottom_pos, bottom_size;
  bool top_hovered = false;
  PlotPoint top_mouse;
  int frames = 0;
  int unlinked_frames = 0;   // frames in which the two rows drew different x ranges

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("Scene", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
    if (begin_subplots("##rows", 2, ImVec2(-1, -1), ratios)) {
      if (begin_plot("Top")) {
        setup_axes(PlotAxisFlags_NoTickLabels, PlotAxisFlags_Opposite);
        setup_axis_time(PlotAxis_X);
        if (set_x) setup_axis_limits(PlotAxis_X, kNow, kNow + 3600);
        setup_axis_limits(PlotAxis_Y, 0, 100);
        top = get_plot_limits();
        top_pos = get_plot_pos();
        top_size = get_plot_size();
        top_hovered = is_plot_hovered();
        top_mouse = get_plot_mouse_pos();
        tag_y(50, ImVec4(1, 0, 0, 1), "%.2f", 50.0);
        plot_text("hi", kNow + 1800, 50, ImVec2(0, -15));
        end_plot();
      }
      if (begin_plot("Bottom")) {
        setup_axes(0, PlotAxisFlags_Opposite);
        setup_axis_time(PlotAxis_X);
        setup_axis_format(PlotAxis_Y, "%.0f");
        setup_axis_limits(PlotAxis_Y, 0, 987654321);   // much wider labels than the top row's
        bottom = get_plot_limits();
        bottom_pos = get_plot_pos();
        bottom_size = get_plot_size();
        end_plot();
      }
      end_subplots();
      set_x = false;
    }
    ImGui::End();
    ++frames;
    if (top.x.min != bottom.x.min || top.x.max != bottom.x.max) ++unlinked_frames;
  }
};

class PlotUi : public ::testing::Test {
 protected:
  PlotUi() : plot_ctx(create_plot_context()) { set_current_plot_context(plot_ctx); }
  ~PlotUi() override { destroy_plot_context(plot_ctx); }
  test::UiHarness ui{ImVec2(1000, 800)};
  PlotContext* plot_ctx;
  RowsScene scene;
  test::UiHarness::Draw draw = [this] { scene.draw(); };
};

TEST_F(PlotUi, DragInEitherRowPansBothInTheSameFrame) {
  ui.frames(2, draw);
  const double span = scene.top.x.size();
  const double width = scene.bottom_size.x;
  ASSERT_GT(width, 100);
  const ImVec2 mid(scene.bottom_pos.x + width / 2, scene.bottom_pos.y + scene.bottom_size.y / 2);
  ui.drag(mid, ImVec2(mid.x - 200, mid.y), draw);
  EXPECT_EQ(scene.unlinked_frames, 0);
  EXPECT_NEAR(scene.top.x.min, kNow + 200 / width * span, 1e-3);
  EXPECT_NEAR(scene.top.x.size(), span, 1e-6);

  const ImVec2 top_mid(scene.top_pos.x + width / 2, scene.top_pos.y + scene.top_size.y / 2);
  ui.drag(top_mid, ImVec2(top_mid.x + 400, top_mid.y), draw);
  EXPECT_EQ(scene.unlinked_frames, 0);
  EXPECT_NEAR(scene.bottom.x.min, kNow - 200 / width * span, 1e-3);
  EXPECT_NEAR(scene.top.y.min, 0, 1e-9) << "only x pans";
}

TEST_F(PlotUi, WheelZoomsBothRowsAboutTheMouse) {
  ui.frames(2, draw);
  const ImVec2 at(scene.top_pos.x + scene.top_size.x * 0.25f, scene.top_pos.y + 40);
  ui.move_mouse(at);
  ui.frame(draw);
  const double anchor = scene.top_mouse.x;
  ui.wheel(at, 2, draw);
  EXPECT_LT(scene.top.x.size(), 3600 * 0.7);
  EXPECT_EQ(scene.unlinked_frames, 0);
  ui.frame(draw);
  EXPECT_NEAR(scene.top_mouse.x, anchor, 1e-3) << "the time under the mouse stays put";
  const ImVec2 low(scene.bottom_pos.x + 10, scene.bottom_pos.y + 10);
  ui.wheel(low, -4, draw);
  EXPECT_GT(scene.bottom.x.size(), 3600);
  EXPECT_EQ(scene.unlinked_frames, 0);
}

TEST_F(PlotUi, SplitterDragChangesRowSharesKeepingTheirSum) {
  ui.frames(2, draw);
  auto bar = ui.find("##row_splitter");
  ASSERT_TRUE(bar);
  const float top_h = scene.top_size.y;
  const ImVec2 c = bar->rect.GetCenter();
  ui.drag(c, ImVec2(c.x, c.y + 60), draw);
  ui.frame(draw);
  EXPECT_GT(scene.ratios[0], 0.75f + 0.05f);
  EXPECT_NEAR(scene.ratios[0] + scene.ratios[1], 1.0f, 1e-6);
  EXPECT_NEAR(scene.top_size.y, top_h + 60, 2.0);
  ui.drag(bar->rect.GetCenter(), ImVec2(c.x, 5000), draw);
  EXPECT_GE(scene.ratios[1], 0.05f - 1e-6) << "a row never disappears";
  EXPECT_NEAR(scene.ratios[0] + scene.ratios[1], 1.0f, 1e-6);
}

TEST_F(PlotUi, RowsShareTheirLeftAndRightEdges) {
  ui.frames(3, draw);
  EXPECT_FLOAT_EQ(scene.top_pos.x, scene.bottom_pos.x);
  EXPECT_FLOAT_EQ(scene.top_pos.x + scene.top_size.x, scene.bottom_pos.x + scene.bottom_size.x);
  EXPECT_LT(scene.top_size.x, 800 - 9 * 7) << "the axis band fits the widest labels";
}

TEST_F(PlotUi, HoverAndMousePositionInPlotUnits) {
  ui.frames(2, draw);
  const ImVec2 at(scene.top_pos.x + scene.top_size.x * 0.5f, scene.top_pos.y + scene.top_size.y * 0.5f);
  ui.move_mouse(at);
  ui.frame(draw);
  EXPECT_TRUE(scene.top_hovered);
  // The GUI places the mouse on whole pixels: within one pixel of the middle.
  EXPECT_NEAR(scene.top_mouse.x, kNow + 1800, 3600 / scene.top_size.x);
  EXPECT_NEAR(scene.top_mouse.y, 50, 100 / scene.top_size.y);
  ui.move_mouse(ImVec2(scene.bottom_pos.x + 5, scene.bottom_pos.y + 5));
  ui.frame(draw);
  EXPECT_FALSE(scene.top_hovered);
}

}  // namespace
