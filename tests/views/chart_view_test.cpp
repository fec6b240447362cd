// ChartView decisions without a window: fit, interval change, follow, price range, older history.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "exchange/market_types.h"
#include "tests/support/wait_until.h"
#include "tests/views/local_zone_guard.h"
#include "views/chart_view.h"

namespace {

constexpr int64_t kStartMs = 1765700000000 / 900000 * 900000;  // a 15-minute boundary

std::vector<Candle> series(int count, int64_t step_s, double base = 100) {
  std::vector<Candle> out;
  for (int i = 0; i < count; ++i) {
    const double p = base + i % 7;
    out.push_back(Candle{kStartMs + int64_t{i} * step_s * 1000, p, p + 2, p - 1, p + 1, 10.0 + i});
  }
  return out;
}

double open_s(const Candle& c) { return static_cast<double>(c.time) / 1000.0; }

// One frame as render() runs it, with the plot taking the planned x range (or keeping its own).
struct Frame {
  ChartView& view;
  bool fit = false;
  double span = 0;
  double now = 100;
  int loads = 0;

  ChartFramePlan run(const std::vector<Candle>& candles, const std::string& interval) {
    ChartFramePlan plan = view.plan_frame(candles, interval, fit, span, 1.0f);
    if (plan.set_x) {
      view.x_min = plan.x_lo;
      view.x_max = plan.x_hi;
    }
    view.finish_frame(candles, interval, plan, fit, span, now, [this] { ++loads; });
    return plan;
  }
};

TEST(ChartView, FirstFrameFitsTwoHundredBarsWithFiveBarsOfRoom) {
  ChartView view;
  Frame f{view};
  const auto candles = series(500, 900);
  const ChartFramePlan plan = f.run(candles, "15m");
  const double H = open_s(candles.back());
  ASSERT_TRUE(plan.set_x);
  EXPECT_DOUBLE_EQ(plan.x_hi, H + 5 * 900);
  EXPECT_DOUBLE_EQ(plan.x_lo, H + 5 * 900 - 200 * 900);
  EXPECT_FALSE(view.fit_pending);
  EXPECT_FALSE(f.fit);
  EXPECT_DOUBLE_EQ(f.span, 200 * 900);
  // Two bars either side of the range reach the plotters.
  EXPECT_EQ(view.visible_count(), 198);
  EXPECT_DOUBLE_EQ(view.vis_time.front(), plan.x_lo - 2 * 900);
  EXPECT_DOUBLE_EQ(view.vis_time.back(), H);
}

TEST(ChartView, FitKeepsAStoredSpan) {
  ChartView view;
  Frame f{view};
  f.span = 50 * 900;
  const auto candles = series(100, 900);
  const ChartFramePlan plan = f.run(candles, "15m");
  EXPECT_DOUBLE_EQ(plan.x_hi - plan.x_lo, 50 * 900);
}

TEST(ChartView, IntervalChangeKeepsBarCountAndRightEdgeOffset) {
  ChartView view;
  Frame f{view};
  f.run(series(500, 900), "15m");   // 200 bars, right edge 5 bars past the newest
  const auto hourly = series(500, 3600);
  f.fit = true;   // the page also asks for a fit on an interval change; the chart cancels it
  const ChartFramePlan plan = f.run(hourly, "1h");
  const double H = open_s(hourly.back());
  ASSERT_TRUE(plan.set_x);
  EXPECT_DOUBLE_EQ(plan.x_hi, H + 5 * 3600);
  EXPECT_DOUBLE_EQ(plan.x_hi - plan.x_lo, 200 * 3600);
  EXPECT_DOUBLE_EQ(f.span, 200 * 3600);
  EXPECT_FALSE(f.fit);
}

TEST(ChartView, FollowsANewCandleOnlyNearTheRightEdge) {
  struct Case {
    double bars_right;   // right edge distance past the previous newest candle, in bars
    bool follows;
  };
  for (const Case c : {Case{3, true}, Case{0, true}, Case{10, true}, Case{11, false}, Case{-2, false}}) {
    ChartView view;
    Frame f{view};
    auto candles = series(300, 900);
    f.run(candles, "15m");
    const double last = open_s(candles.back());
    view.x_max = last + c.bars_right * 900;
    view.x_min = view.x_max - 100 * 900;
    const double old_min = view.x_min, old_max = view.x_max;
    candles.push_back(Candle{candles.back().time + 900000, 100, 101, 99, 100, 1});
    const ChartFramePlan plan = f.run(candles, "15m");
    EXPECT_EQ(plan.set_x, c.follows) << c.bars_right;
    if (c.follows) {
      EXPECT_DOUBLE_EQ(plan.x_lo, old_min + 900) << c.bars_right;
      EXPECT_DOUBLE_EQ(plan.x_hi, old_max + 900) << c.bars_right;
    }
  }
}

TEST(ChartView, NoFollowWithoutANewerCandle) {
  ChartView view;
  Frame f{view};
  auto candles = series(300, 900);
  f.run(candles, "15m");
  candles.back().close += 1;   // the live candle moved, no new candle
  EXPECT_FALSE(f.run(candles, "15m").set_x);
}

TEST(ChartView, PriceRangeKeepsA24PixelMargin) {
  struct Case {
    double low, high;
    float plot_h;
    bool set;
    double want_lo, want_hi;
  };
  const Case cases[] = {
      {100, 110, 148, true, 97.6, 112.4},          // pad = 10 / 100 px x 24 px
      {50, 50, 148, true, 49.988, 50.012},         // flat: range 0.001 x price
      {0, 0, 148, true, -24e-8 / 100, 24e-8 / 100},  // flat at zero: still a positive range
      {100, 110, 48, false, 0, 0},                 // plot not taller than the two margins
  };
  for (const Case& c : cases) {
    ChartView view;
    view.plot_size[1] = c.plot_h;
    bool fit = true;
    double span = 0;
    std::vector<Candle> one{{kStartMs, c.low, c.high, c.low, c.high, 5}};
    const ChartFramePlan plan = view.plan_frame(one, "15m", fit, span, 1.0f);
    EXPECT_EQ(plan.set_y, c.set) << c.low;
    if (!c.set) continue;
    EXPECT_NEAR(plan.y_lo, c.want_lo, 1e-9) << c.low;
    EXPECT_NEAR(plan.y_hi, c.want_hi, 1e-9) << c.low;
    EXPECT_LT(plan.y_lo, plan.y_hi);
  }
  EXPECT_GT(price_padding(5, 5, 200, 24), 0);
  EXPECT_GT(price_padding(-1, -3, 200, 24), 0);   // reversed range from bad data
  EXPECT_TRUE(std::isfinite(price_padding(NAN, NAN, 200, 24)));
}

TEST(ChartView, ViewPannedAwayHandsOnlyTheNewestCandleAndKeepsThePriceAxis) {
  ChartView view;
  view.fit_pending = false;
  view.interval = "15m";
  view.interval_s = 900;
  const auto candles = series(100, 900);
  view.x_min = open_s(candles.back()) + 1000 * 900;
  view.x_max = view.x_min + 100 * 900;
  bool fit = false;
  double span = 0;
  const ChartFramePlan plan = view.plan_frame(candles, "15m", fit, span, 1.0f);
  EXPECT_EQ(view.visible_count(), 1);
  EXPECT_DOUBLE_EQ(view.vis_time[0], open_s(candles.back()));
  EXPECT_FALSE(plan.set_y);
  EXPECT_DOUBLE_EQ(plan.volume_max, 1.0);
}

TEST(ChartView, VolumeRangeIsTheLargestVisibleVolumePlusTenPercent) {
  ChartView view;
  bool fit = true;
  double span = 0;
  const auto candles = series(10, 900);
  const ChartFramePlan plan = view.plan_frame(candles, "15m", fit, span, 1.0f);
  EXPECT_NEAR(plan.volume_max, 19 * 1.1, 1e-9);
}

TEST(ChartView, AsksForOlderHistoryOncePerHalfSecondNearTheLeftEdge) {
  ChartView view;
  Frame f{view};
  const auto candles = series(300, 900);
  f.run(candles, "15m");                 // fitted to the newest 200 bars: far from the left edge
  EXPECT_EQ(f.loads, 0);
  const double first = open_s(candles.front());
  view.x_min = first + 20 * 900;         // exactly 20 bars from the oldest candle
  view.x_max = view.x_min + 200 * 900;
  auto pan_frame = [&](double now) {
    f.now = now;
    ChartFramePlan plan = view.plan_frame(candles, "15m", f.fit, f.span, 1.0f);
    view.finish_frame(candles, "15m", plan, f.fit, f.span, now, [&] { ++f.loads; });
  };
  pan_frame(10.0);
  EXPECT_EQ(f.loads, 1);
  pan_frame(10.3);
  pan_frame(10.5);
  EXPECT_EQ(f.loads, 1) << "throttled within 0.5 s";
  pan_frame(10.51);
  EXPECT_EQ(f.loads, 2);
  view.x_min = first + 21 * 900;
  pan_frame(20.0);
  EXPECT_EQ(f.loads, 2) << "21 bars away: no request";
  // An empty callback is allowed.
  view.x_min = first;
  ChartFramePlan plan = view.plan_frame(candles, "15m", f.fit, f.span, 1.0f);
  EXPECT_TRUE(view.finish_frame(candles, "15m", plan, f.fit, f.span, 30.0, nullptr));
}

TEST(ChartView, NearestCandleTiesGoToTheLaterOne) {
  ChartView view;
  view.vis_time = {100, 200, 300};
  EXPECT_EQ(view.nearest_visible(0), 0);
  EXPECT_EQ(view.nearest_visible(149), 0);
  EXPECT_EQ(view.nearest_visible(150), 1);
  EXPECT_EQ(view.nearest_visible(260), 2);
  EXPECT_EQ(view.nearest_visible(1000), 2);
  view.vis_time.clear();
  EXPECT_EQ(view.nearest_visible(100), -1);
}

TEST(ChartView, HighAndLowLabelsTakeTheFirstOfEquals) {
  ChartView view;
  view.vis_time = {1, 2, 3, 4};
  view.vis_high = {5, 9, 9, 7};
  view.vis_low = {3, 1, 2, 1};
  int hi = -1, lo = -1;
  view.visible_extremes(0, 10, hi, lo);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(lo, 1);
  view.visible_extremes(2.5, 10, hi, lo);
  EXPECT_EQ(hi, 2);
  EXPECT_EQ(lo, 3);
  view.visible_extremes(20, 30, hi, lo);
  EXPECT_EQ(hi, -1);
}

TEST(ChartView, PriceLabelsUseSixDecimalsBelowOne) {
  EXPECT_STREQ(chart_price_format(0.5), "%.6f");
  EXPECT_STREQ(chart_price_format(1.0), "%.2f");
  EXPECT_STREQ(chart_price_format(43000), "%.2f");
}

}  // namespace

namespace {

TEST(TradeOverlay, SelectedOrderAndItsClosingOrder) {
  // Newest first, as the client keeps them.
  const std::vector<Order> orders{
      Order{.order_id = 30, .side = "SELL", .price = 120, .time = 3000000, .level = 125.5, .parent_order_id = 10},
      Order{.order_id = 20, .side = "SELL", .price = 118, .time = 2000000, .base = 99, .parent_order_id = 10},
      Order{.order_id = 10, .side = "BUY", .price = 100, .time = 1000000},
  };
  const TradeOverlay o = build_trade_overlay(orders, 10);
  EXPECT_TRUE(o.visible);
  EXPECT_TRUE(o.entry_is_buy);
  EXPECT_DOUBLE_EQ(o.entry_time, 1000.0);
  EXPECT_DOUBLE_EQ(o.entry_price, 100);
  ASSERT_TRUE(o.has_exit);
  EXPECT_DOUBLE_EQ(o.exit_price, 120) << "the first match from the newest end";
  EXPECT_FALSE(o.exit_is_buy);
  EXPECT_DOUBLE_EQ(o.exit_base, 0) << "NaN becomes 0";
  EXPECT_DOUBLE_EQ(o.exit_level, 125.5);

  const TradeOverlay lone = build_trade_overlay(orders, 30);
  EXPECT_TRUE(lone.visible);
  EXPECT_FALSE(lone.has_exit);
  EXPECT_FALSE(lone.entry_is_buy);
  EXPECT_FALSE(build_trade_overlay(orders, 77).visible) << "an id no order carries";
  EXPECT_FALSE(build_trade_overlay(orders, 0).visible);
}

}  // namespace

// The highest and lowest price labels stay whole inside the plot area (here 0..800 x 0..400),
// whichever edge their candle sits at: "67999.04" at the right edge is never cut to "9.04".
TEST(ChartView, ExtremeLabelsStayInsideThePlot) {
  struct Case {
    const char* name;
    float cx, cy;  // where the label would be centred
    float x, y;    // its top-left corner
  };
  const float w = 60, h = 14;
  for (const Case& c : {Case{"inside stays centred", 400, 200, 370, 193}, Case{"right edge", 795, 200, 740, 193},
                        Case{"left edge", 5, 200, 0, 193}, Case{"above the top", 400, -5, 370, 0},
                        Case{"below, onto the divider", 400, 398, 370, 386},
                        Case{"corner", 799, 399, 740, 386}}) {
    const LabelCorner at = label_inside_plot(c.cx, c.cy, w, h, 0, 0, 800, 400);
    EXPECT_FLOAT_EQ(at.x, c.x) << c.name;
    EXPECT_FLOAT_EQ(at.y, c.y) << c.name;
  }
  // Wider than the plot: its start stays visible.
  EXPECT_FLOAT_EQ(label_inside_plot(400, 200, 900, h, 0, 0, 800, 400).x, 0);
}

namespace {

TEST(ChartView, HoverTimeLabelIsKeptUntilTheTimeOrTheZoneChanges) {
  ChartView view;
  test::LocalZone utc("UTC");
  ASSERT_TRUE(wait_until([&] { return std::string(view.candle_time_label(0)) == "1970/01/01 00:00"; },
                         std::chrono::seconds(5)));
  EXPECT_STREQ(view.candle_time_label(90 * 60), "1970/01/01 01:30");
  // Another zone: the label follows within the second the zone is looked at again.
  test::LocalZone east("<+05>-5");
  EXPECT_TRUE(wait_until([&] { return std::string(view.candle_time_label(90 * 60)) == "1970/01/01 06:30"; },
                         std::chrono::seconds(5)));
}

}  // namespace
