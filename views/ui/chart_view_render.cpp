// Drawing half of ChartView: the two plots, the candle and volume plotters and the trade markers.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "shell/ui_scale.h"
#include "views/chart_view.h"
#include "views/ui/plot/plot.h"

namespace {

// Candle colours: kRising when the close is at or above the open, kFalling otherwise; the volume
// bars reuse them at 0.4 alpha and the live price line at 0.5.
const ImVec4 kRising(0.07f, 0.72f, 0.53f, 1.0f);
const ImVec4 kFalling(0.93f, 0.30f, 0.37f, 1.0f);
const ImVec4 kChartBg(0.086f, 0.094f, 0.114f, 1.0f);
const ImVec4 kTagBg(0.18f, 0.20f, 0.24f, 1.0f);
const ImVec4 kTradeTag(0.55f, 0.55f, 0.55f, 1.0f);
// Entry and exit lines take their colour from the order's side, one colour for BUY and one for
// SELL.
constexpr ImU32 kBuyLine = IM_COL32(18, 184, 135, 255);
constexpr ImU32 kSellLine = IM_COL32(237, 77, 94, 255);
constexpr ImU32 kPointFill = IM_COL32(54, 182, 255, 255);
constexpr ImU32 kPointRing = IM_COL32(0, 0, 0, 120);
// Fill and outline of the box spanned between the entry point and the exit point.
constexpr ImU32 kBoxFill = IM_COL32(100, 160, 255, 30);
constexpr ImU32 kBoxLine = IM_COL32(100, 160, 255, 80);
// Colour of the exit level and base lines, with their label box behind the price text.
constexpr ImU32 kLevelLine = IM_COL32(80, 180, 220, 255);
constexpr ImU32 kLevelBox = IM_COL32(30, 34, 42, 230);

// Takes the colour by value and returns a copy with only the alpha replaced, so the shared
// constants stay unchanged.
ImVec4 with_alpha(ImVec4 c, float a) {
  c.w = a;
  return c;
}

// The five arrays are parallel and must each hold at least count entries; bar_seconds is the
// candle interval in the same time units as times.
void plot_candlesticks(const char* label, const double* times, const double* opens, const double* closes,
                       const double* lows, const double* highs, int count, double bar_seconds) {
  const ImU32 up = ImGui::GetColorU32(kRising), down = ImGui::GetColorU32(kFalling);
  // The bar width and both colours go to begin_cached_item beside the label as this item's style;
  // a null cache returns at once, before end_item.
  const double style[] = {bar_seconds, static_cast<double>(up), static_cast<double>(down)};
  GeometryCache* cache = begin_cached_item(label, style);
  if (!cache) return;
  ImDrawList* dl = get_plot_draw_list();
  const PlotTransform t = get_plot_transform();
  const float s = ui_scale;
  for (int i = 0; i < count; ++i) {
    // Candles that did not change keep last frame's geometry.
    const double inputs[] = {times[i], opens[i], closes[i], lows[i], highs[i]};
    if (!cache->must_draw(i, inputs)) continue;
    // A close equal to the open counts as rising.
    const ImU32 col = closes[i] >= opens[i] ? up : down;
    const float x = static_cast<float>(t.x_to_pixel(times[i]));
    // The pixel width of one interval is measured from the candle's time to one interval later, so
    // it follows zoom; at 10 px per bar, half is 5 × 0.7 = 3.5, giving a 7 px body with a 3 px
    // gap, and it never drops below 0.35 px.
    const float bar_px = static_cast<float>(t.x_to_pixel(times[i] + bar_seconds)) - x;
    const float half = std::max(0.5f, bar_px / 2) * 0.7f;
    dl->AddLine(ImVec2(x, static_cast<float>(t.y_to_pixel(lows[i]))),
                ImVec2(x, static_cast<float>(t.y_to_pixel(highs[i]))), col, 1.0f * s);
    const float yo = static_cast<float>(t.y_to_pixel(opens[i]));
    const float yc = static_cast<float>(t.y_to_pixel(closes[i]));
    // Screen y grows downward, so the smaller pixel value is the body's top; the bottom is kept at
    // least 1 px lower so a candle with open equal to close still shows a body.
    const float top = std::min(yo, yc);
    const float bottom = std::max(std::max(yo, yc), top + 1.0f);
    dl->AddRectFilled(ImVec2(x - half, top), ImVec2(x + half, bottom), col);
  }
  end_item();
}

void plot_volume_bars(const char* label, const double* times, const double* opens, const double* closes,
                      const double* volumes, int count, double bar_seconds) {
  const ImU32 up = ImGui::GetColorU32(with_alpha(kRising, 0.4f));
  const ImU32 down = ImGui::GetColorU32(with_alpha(kFalling, 0.4f));
  const double style[] = {bar_seconds, static_cast<double>(up), static_cast<double>(down)};
  GeometryCache* cache = begin_cached_item(label, style);
  if (!cache) return;
  ImDrawList* dl = get_plot_draw_list();
  const PlotTransform t = get_plot_transform();
  // Bars grow from the pixel row of volume 0; taking min and max of top and base keeps the
  // rectangle ordered whichever way the axis points.
  const float base = static_cast<float>(t.y_to_pixel(0));
  for (int i = 0; i < count; ++i) {
    const double inputs[] = {times[i], opens[i], closes[i], volumes[i]};
    if (!cache->must_draw(i, inputs)) continue;
    const float x = static_cast<float>(t.x_to_pixel(times[i]));
    const float bar_px = static_cast<float>(t.x_to_pixel(times[i] + bar_seconds)) - x;
    // The 0.8 factor makes volume bars slightly wider than candle bodies (0.7): at 10 px per bar a
    // volume bar is 8 px wide.
    const float half = std::max(0.5f, bar_px / 2) * 0.8f;
    const float top = static_cast<float>(t.y_to_pixel(volumes[i]));
    dl->AddRectFilled(ImVec2(x - half, std::min(top, base)), ImVec2(x + half, std::max(top, base)),
                      closes[i] >= opens[i] ? up : down);
  }
  end_item();
}

void order_point(ImDrawList* dl, ImVec2 at) {
  const float s = ui_scale;
  // A filled disc of radius 5 inside a darker ring of radius 6.5, both scaled by ui_scale.
  dl->AddCircleFilled(at, 5 * s, kPointFill);
  dl->AddCircle(at, 6.5f * s, kPointRing, 0, 1.5f * s);
}

// Draws a horizontal line from x1 to the right edge of the current x range, with the price label
// just left of the line's start. The label is held at least 4 px inside the plot's left edge: with
// a.x = 100, a 60 px wide text and s = 1, tx = max(left + 4, 32).
void level_line(ImDrawList* dl, const PlotTransform& t, double x1, double value) {
  const float s = ui_scale;
  const ImVec2 a(static_cast<float>(t.x_to_pixel(x1)), static_cast<float>(t.y_to_pixel(value)));
  const float right = static_cast<float>(t.x_to_pixel(t.x.max));
  dl->AddLine(a, ImVec2(right, a.y), kLevelLine, 1.5f * s);
  char text[48];
  std::snprintf(text, sizeof text, chart_price_format(value), value);
  const ImVec2 size = ImGui::CalcTextSize(text);
  const float tx = std::max(static_cast<float>(t.left) + 4 * s, a.x - size.x - 8 * s);
  const float ty = a.y - size.y * 0.5f;
  dl->AddRectFilled(ImVec2(tx - 4 * s, ty - 2 * s), ImVec2(tx + size.x + 4 * s, ty + size.y + 2 * s), kLevelBox, 4 * s);
  dl->AddText(ImVec2(tx, ty), kLevelLine, text);
}

void draw_trade_overlay(ImDrawList* dl, const TradeOverlay& o, const PlotLimits& limits) {
  if (!o.visible) return;
  const float s = ui_scale;
  // The transform takes the limits passed in, so the markers line up with the axes these limits
  // describe.
  PlotTransform t = get_plot_transform();
  t.x = limits.x;
  t.y = limits.y;
  const float right = static_cast<float>(t.x_to_pixel(limits.x.max));
  auto at = [&](double x, double y) {
    return ImVec2(static_cast<float>(t.x_to_pixel(x)), static_cast<float>(t.y_to_pixel(y)));
  };
  const ImVec2 entry = at(o.entry_time, o.entry_price);
  // The entry line always runs from the entry point to the right edge; without an exit, only the
  // entry point and its price tag follow.
  dl->AddLine(entry, ImVec2(right, entry.y), o.entry_is_buy ? kBuyLine : kSellLine, 1.5f * s);
  if (!o.has_exit) {
    order_point(dl, entry);
    tag_y(o.entry_price, kTradeTag, chart_price_format(o.entry_price), o.entry_price);
    return;
  }
  const ImVec2 exit = at(o.exit_time, o.exit_price);
  dl->AddLine(exit, ImVec2(right, exit.y), o.exit_is_buy ? kBuyLine : kSellLine, 1.5f * s);
  const ImVec2 box_min(std::min(entry.x, exit.x), std::min(entry.y, exit.y));
  ImVec2 box_max(std::max(entry.x, exit.x), std::max(entry.y, exit.y));
  // When entry and exit prices are equal, the box is still held 1 px tall so it stays visible.
  box_max.y = std::max(box_max.y, box_min.y + 1);
  dl->AddRectFilled(box_min, box_max, kBoxFill);
  dl->AddRect(box_min, box_max, kBoxLine, 0, 0, 1 * s);
  order_point(dl, entry);
  order_point(dl, exit);
  tag_y(o.entry_price, kTradeTag, chart_price_format(o.entry_price), o.entry_price);
  tag_y(o.exit_price, kTradeTag, chart_price_format(o.exit_price), o.exit_price);

  // A BUY close keeps a level above 0, a SELL close one below the "unset" 9999999.
  const double x1 = std::min(o.entry_time, o.exit_time);
  // x1 is the earlier of the two times, so the level lines start at the box's left side; a level
  // equal to 0 fails the BUY test.
  auto shown = [&](double v) { return o.exit_is_buy ? v > 0 : v < 9999999; };
  if (shown(o.exit_level)) level_line(dl, t, x1, o.exit_level);
  if (shown(o.exit_base)) level_line(dl, t, x1, o.exit_base);
}

// The price of the highest high or lowest low, `offset_y` pixels above or below its candle,
// kept wholly inside the price plot: off its side edges and clear of the pane divider below.
void extreme_label(double time, double price, float offset_y) {
  char text[48];
  std::snprintf(text, sizeof text, chart_price_format(price), price);
  const ImVec2 at = plot_to_pixels(time, price);
  const ImVec2 size = ImGui::CalcTextSize(text);
  const ImVec2 pos = get_plot_pos(), plot = get_plot_size();
  // The wanted spot is offset_y pixels from the candle's pixel; label_inside_plot gets the text
  // size and the plot rectangle to place the text within it.
  const LabelCorner corner =
      label_inside_plot(at.x, at.y + offset_y, size.x, size.y, pos.x, pos.y, pos.x + plot.x, pos.y + plot.y);
  get_plot_draw_list()->AddText(ImVec2(corner.x, corner.y), ImGui::GetColorU32(ImGuiCol_Text), text);
}

}  // namespace

// Empty candles return before any style is pushed, so the pushes and pops below stay balanced. The
// plan is built once per frame and feeds the axis limits, the interval and the volume range of
// both panes.
void ChartView::render(const std::string& symbol, const std::vector<Candle>& candles,
                       const std::string& interval_label, float price, const std::function<void()>& load_more,
                       bool& fit_request, double& span, float pane_ratios[2], const TradeOverlay* overlay) {
  if (candles.empty()) return;
  const float s = ui_scale;
  const ChartFramePlan plan = plan_frame(candles, interval_label, fit_request, span, s);
  const ImVec4 price_col = plan.rising ? kRising : kFalling;
  ImVec4 cross = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  cross.w *= 0.5f;
  const ImU32 cross_col = ImGui::GetColorU32(cross);

  // One ImGui style var, one plot style var and three plot colours are pushed here and popped in
  // the same counts after the subplots.
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0);
  push_plot_style_var(PlotStyleVar_PlotBorderSize, 0);
  push_plot_color(PlotColor_PlotBg, kChartBg);
  push_plot_color(PlotColor_FrameBg, kChartBg);
  push_plot_color(PlotColor_PlotBorder, ImVec4(0, 0, 0, 0));

  // pane_ratios goes in and comes back through the subplot call; the caller reads it after render
  // returns.
  if (begin_subplots("##ChartsLayout", 2, ImVec2(-1, -1), pane_ratios)) {
    // The price pane's hover is carried to the volume pane, so a hover over either pane marks the
    // same candle in both.
    bool price_hovered = false;
    int hover_idx = -1;
    const int n = visible_count();
    if (begin_plot("PricePlot")) {
      setup_axes(PlotAxisFlags_NoGridLines | PlotAxisFlags_NoTickMarks | PlotAxisFlags_NoTickLabels,
                 PlotAxisFlags_Opposite);
      setup_axis_time(PlotAxis_X);
      // Axis limits are set only when the plan asks for them.
      if (plan.set_x) setup_axis_limits(PlotAxis_X, plan.x_lo, plan.x_hi);
      if (plan.set_y) setup_axis_limits(PlotAxis_Y, plan.y_lo, plan.y_hi);
      plot_candlesticks(symbol.c_str(), vis_time.data(), vis_open.data(), vis_close.data(), vis_low.data(),
                        vis_high.data(), n, plan.interval_s);
      // The overlay is drawn after the candles, so its lines and box lie on top of them.
      if (overlay && overlay->visible) draw_trade_overlay(get_plot_draw_list(), *overlay, get_plot_limits());

      const PlotLimits lim = get_plot_limits();
      ImDrawList* dl = get_plot_draw_list();
      int hi_idx = -1, lo_idx = -1;
      // The low label relies on visible_extremes setting lo_idx whenever it sets hi_idx.
      visible_extremes(lim.x.min, lim.x.max, hi_idx, lo_idx);
      if (hi_idx >= 0) {
        // A negative offset lifts the high's label 15 px above its candle; the low's label sits 15
        // px below.
        extreme_label(vis_time[hi_idx], vis_high[hi_idx], -15 * s);
        extreme_label(vis_time[lo_idx], vis_low[lo_idx], 15 * s);
      }

      // The live price line runs from the newest candle's time to the right edge at half alpha,
      // and its tag sits on the price axis.
      dl->AddLine(plot_to_pixels(plan.newest, price), plot_to_pixels(lim.x.max, price),
                  ImGui::GetColorU32(with_alpha(price_col, 0.5f)), 1.0f);
      tag_y(price, price_col, chart_price_format(price), static_cast<double>(price));

      if (is_plot_hovered()) {
        const PlotPoint mouse = get_plot_mouse_pos();
        // The vertical crosshair line snaps to the nearest visible candle's time, while the
        // horizontal one follows the mouse's exact price.
        const int idx = nearest_visible(mouse.x);
        if (idx >= 0) {
          dl->AddLine(plot_to_pixels(vis_time[idx], lim.y.min), plot_to_pixels(vis_time[idx], lim.y.max), cross_col, 1.0f);
          dl->AddLine(plot_to_pixels(lim.x.min, mouse.y), plot_to_pixels(lim.x.max, mouse.y), cross_col, 1.0f);
          tag_y(mouse.y, kTagBg, chart_price_format(mouse.y), mouse.y);
          hover_idx = idx;
          price_hovered = true;
        }
      }
      // The visible limits and the pixel size of the price plot are kept in members after each
      // frame.
      x_min = lim.x.min;
      x_max = lim.x.max;
      y_min = lim.y.min;
      y_max = lim.y.max;
      const ImVec2 pos = get_plot_pos(), size = get_plot_size();
      plot_size[0] = size.x;
      plot_size[1] = size.y;
      end_plot();
      // The divider is drawn with the window's draw list after end_plot, halfway into the item
      // spacing under the price plot: with a spacing of 8 px it lies 4 px below the plot.
      const float y = pos.y + size.y + 0.5f * ImGui::GetStyle().ItemSpacing.y;
      ImGui::GetWindowDrawList()->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y),
                                          ImGui::GetColorU32(ImGuiCol_Separator), 2.0f);
    }

    if (begin_plot("VolumePlot")) {
      setup_axes(PlotAxisFlags_NoGridLines, PlotAxisFlags_Opposite | PlotAxisFlags_NoGridLines);
      setup_axis_format(PlotAxis_Y, "%.0f");
      setup_axis_time(PlotAxis_X);
      // The volume axis is reset every frame to run from 0 to the plan's highest volume.
      setup_axis_limits(PlotAxis_Y, 0, plan.volume_max);
      plot_volume_bars("Volume", vis_time.data(), vis_open.data(), vis_close.data(), vis_volume.data(), n,
                       plan.interval_s);
      // An empty when string means no time label is drawn this frame.
      const char* when = "";
      ImVec2 label_at(0, 0);
      ImRect area;
      if (is_plot_hovered() || price_hovered) {
        const int idx = price_hovered ? hover_idx : nearest_visible(get_plot_mouse_pos().x);
        if (idx >= 0) {
          const PlotLimits lim = get_plot_limits();
          get_plot_draw_list()->AddLine(plot_to_pixels(vis_time[idx], lim.y.min),
                                        plot_to_pixels(vis_time[idx], lim.y.max), cross_col, 1.0f);
          tag_y(vis_volume[idx], kTagBg, "%.0f", vis_volume[idx]);
          when = candle_time_label(vis_time[idx]);
          label_at = plot_to_pixels(vis_time[idx], lim.y.min);
          // The plot's rectangle is read while the plot is still current, because the label is
          // drawn after end_plot.
          area = ImRect(get_plot_pos(), get_plot_pos() + get_plot_size());
        }
      }
      end_plot();
      if (when[0]) {
        // The time label hangs from the plot's bottom edge over the axis labels.
        const ImVec2 text = ImGui::CalcTextSize(when);
        const float w = text.x + 20 * s, h = text.y + 8 * s;
        float x0 = label_at.x - w * 0.5f;
        // The label is centred on the candle but kept inside the plot's width; the max keeps
        // clamp's lower bound no greater than its upper one when the label is wider than the plot.
        // With area 100..400 and w = 80, x0 is clamped to 100..320.
        x0 = std::clamp(x0, area.Min.x, std::max(area.Min.x, area.Max.x - w));
        const ImVec2 a(x0, area.Max.y), b(x0 + w, area.Max.y + h);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(a, b, ImGui::GetColorU32(kTagBg), 6 * s);
        dl->AddRect(a, b, ImGui::GetColorU32(ImVec4(0.10f, 0.11f, 0.13f, 1)), 6 * s, 0, 1.0f);
        dl->AddText(ImVec2(a.x + 10 * s, a.y + 4 * s), ImGui::GetColorU32(ImVec4(0.95f, 0.95f, 0.97f, 1)), when);
      }
    }
    end_subplots();
    // finish_frame gets the plan, the current time and load_more once both panes are done.
    finish_frame(candles, interval_label, plan, fit_request, span, ImGui::GetTime(), load_more);
  }

  pop_plot_color(3);
  pop_plot_style_var(1);
  ImGui::PopStyleVar();
}
