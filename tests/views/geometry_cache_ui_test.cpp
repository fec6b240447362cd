// Plot items that keep their geometry: unchanged elements are copied bit for bit, changed ones
// drawn again, and anything in the transform or style redraws the lot.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/ui_harness.h"
#include "views/ui/plot/plot.h"

namespace {

// The item's vertices and its indices counted from its first vertex.
struct Geometry {
  // Raw vertices as written, so positions, UVs and colours all take part in the comparison.
  std::vector<ImDrawVert> vtx;
  // Indices rebased to the item's first vertex, so two frames compare equal even when the item
  // starts at another offset in the draw list.
  std::vector<int> idx;
  // memcmp makes equality bit for bit: a float that differs only in its last bit fails it.
  bool operator==(const Geometry& o) const {
    return idx == o.idx && vtx.size() == o.vtx.size() &&
           std::memcmp(vtx.data(), o.vtx.data(), vtx.size() * sizeof(ImDrawVert)) == 0;
  }
};

// Bars with a wick, like candles: one element per value.
struct BarsScene {
  std::vector<double> values = std::vector<double>(40, 5.0);
  double y_max = 10;
  ImU32 colour = IM_COL32(18, 184, 135, 255);
  int copied = 0, drawn = 0;
  Geometry geometry;

  BarsScene() {
    // Values cycle through 1..9 (i = 10 gives 2), so neighbouring bars differ and a misplaced copy
    // would show.
    for (size_t i = 0; i < values.size(); ++i) values[i] = 1 + static_cast<double>(i % 9);
  }

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("Scene", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
    if (begin_plot("Plot", ImVec2(-1, -1))) {
      setup_axis_limits(PlotAxis_X, 0, 40);
      setup_axis_limits(PlotAxis_Y, 0, y_max);
      ImDrawList* dl = get_plot_draw_list();
      // Buffer sizes and the current vertex index are taken before the item, so only the item's
      // own geometry is captured below and its indices can be rebased.
      const int v0 = dl->VtxBuffer.Size, i0 = dl->IdxBuffer.Size;
      const unsigned base = dl->_VtxCurrentIdx;
      // The colour is the item's style input, so changing it must invalidate every cached element.
      const double style[] = {static_cast<double>(colour)};
      GeometryCache* cache = begin_cached_item("bars", style);
      const PlotTransform t = get_plot_transform();
      for (int i = 0; i < static_cast<int>(values.size()); ++i) {
        const double inputs[] = {static_cast<double>(i), values[static_cast<size_t>(i)]};
        // Each element's inputs are its index and value; when must_draw returns false the cached
        // geometry is reused, and copied() and drawn() count the two outcomes.
        if (!cache->must_draw(i, inputs)) continue;
        const float x = static_cast<float>(t.x_to_pixel(i + 0.5));
        const float top = static_cast<float>(t.y_to_pixel(values[static_cast<size_t>(i)]));
        dl->AddLine(ImVec2(x, top - 5), ImVec2(x, static_cast<float>(t.y_to_pixel(0))), colour, 1.0f);
        dl->AddRectFilled(ImVec2(x - 4, top), ImVec2(x + 4, top + 20), colour);
      }
      end_item();
      copied = cache->copied();
      drawn = cache->drawn();
      geometry.vtx.assign(dl->VtxBuffer.Data + v0, dl->VtxBuffer.Data + dl->VtxBuffer.Size);
      geometry.idx.clear();
      // Subtracting base turns absolute vertex indices into ones counted from the item's first
      // vertex.
      for (int k = i0; k < dl->IdxBuffer.Size; ++k) geometry.idx.push_back(static_cast<int>(dl->IdxBuffer[k] - base));
      end_plot();
    }
    ImGui::End();
  }
};

class GeometryCacheUi : public ::testing::Test {
 protected:
  // The fixture's own plot context stays current for the test, so its cache persists from frame to
  // frame.
  GeometryCacheUi() : plot_ctx(create_plot_context()) { set_current_plot_context(plot_ctx); }
  ~GeometryCacheUi() override { destroy_plot_context(plot_ctx); }

  // What a plotting context that has never seen the item draws for the scene as it stands.
  Geometry fresh() {
    // A context that has never seen "bars" has nothing to copy; the scene's geometry from it is
    // the reference a cached frame must match.
    PlotContext* other = create_plot_context();
    set_current_plot_context(other);
    ui.frame(draw);
    EXPECT_EQ(scene.copied, 0);
    // The fixture's context is made current again before the temporary one is destroyed.
    set_current_plot_context(plot_ctx);
    destroy_plot_context(other);
    return scene.geometry;
  }

  test::UiHarness ui{ImVec2(1000, 800)};
  PlotContext* plot_ctx;
  BarsScene scene;
  test::UiHarness::Draw draw = [this] { scene.draw(); };
};

TEST_F(GeometryCacheUi, UnchangedElementsAreCopiedBitForBit) {
  // Two frames first; the third is expected to copy all 40 elements.
  ui.frames(2, draw);
  const Geometry first = scene.geometry;
  ui.frame(draw);
  EXPECT_EQ(scene.copied, 40);
  EXPECT_EQ(scene.drawn, 0);
  EXPECT_TRUE(scene.geometry == first);
}

TEST_F(GeometryCacheUi, OnlyChangedElementsAreDrawnAgain) {
  ui.frames(3, draw);
  // Three values change, so 3 elements are drawn again and 37 are copied.
  scene.values[0] = 8.5;
  scene.values[17] = 2.25;
  scene.values[39] = 7;
  ui.frame(draw);
  EXPECT_EQ(scene.drawn, 3);
  EXPECT_EQ(scene.copied, 37);
  const Geometry mixed = scene.geometry;
  EXPECT_TRUE(mixed == fresh());
  ui.frame(draw);   // and the mixed frame's geometry is what is kept next
  EXPECT_EQ(scene.copied, 40);
  EXPECT_TRUE(scene.geometry == mixed);
}

TEST_F(GeometryCacheUi, MoreOrFewerElements) {
  ui.frames(3, draw);
  // Shrinking to 25 copies those 25; growing to 30 with value 4.0 then copies 25 and draws the 5
  // new ones.
  scene.values.resize(25);
  ui.frame(draw);
  EXPECT_EQ(scene.copied, 25);
  EXPECT_TRUE(scene.geometry == fresh());
  scene.values.resize(30, 4.0);
  ui.frame(draw);
  EXPECT_EQ(scene.copied, 25);
  EXPECT_EQ(scene.drawn, 5);
  EXPECT_TRUE(scene.geometry == fresh());
}

TEST_F(GeometryCacheUi, AnotherTransformOrStyleDrawsEverything) {
  ui.frames(3, draw);
  // A new y limit changes the transform, so all 40 elements are drawn again.
  scene.y_max = 12;
  ui.frame(draw);
  EXPECT_EQ(scene.drawn, 40);
  EXPECT_TRUE(scene.geometry == fresh());
  ui.frame(draw);
  scene.colour = IM_COL32(237, 77, 94, 255);
  ui.frame(draw);
  EXPECT_EQ(scene.drawn, 40);
  EXPECT_TRUE(scene.geometry == fresh());
}

}  // namespace
