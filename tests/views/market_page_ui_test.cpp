// The Market page in headless frames, fed by a fake market: buttons, combo, chart and book.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "shell/app_state.h"
#include "shell/platform.h"
#include "shell/ui_scale.h"
#include "tests/shell_ui/text_capture.h"
#include "tests/support/ui_harness.h"
#include "tests/views/market_fakes.h"
#include "views/chart_view.h"
#include "views/market_page.h"
#include "views/ui/market_page_view.h"
#include "views/ui/plot/plot.h"

namespace {

// Integer division truncates, so this rounds down to a whole multiple of 900000 ms; the last
// candle then ends on a 900-second boundary, which keeps the chart arithmetic below exact.
constexpr int64_t kEndMs = 1765700000000 / 900000 * 900000;

// Each test draws the real market page over a fake market. It then reads the page's state objects
// directly to see what the frames did.
class MarketPageUi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel test runs apart. The exe-dir override sends saved
    // files such as app_state.txt into this directory.
    dir = std::filesystem::temp_directory_path() / ("vx_market_ui_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    set_exe_dir_override(dir.string() + "/");
    // The plot context has to be current before any frame draws the chart. TearDown destroys it.
    plot_ctx = create_plot_context();
    set_current_plot_context(plot_ctx);
    market.make_candles(1000, 900, kEndMs);
    market.make_book(200, 0.5);
    // The feed is taken from the market as it is now. Tests that refill or clear the market must
    // call feed() again afterwards.
    feed = market.feed();
  }
  void TearDown() override {
    destroy_plot_context(plot_ctx);
    // The override is cleared before the directory is removed, so no later test saves into a
    // deleted path.
    set_exe_dir_override("");
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  PlotContext* plot_ctx = nullptr;
  test::UiHarness ui{ImVec2(1600, 900)};
  test::FakeMarket market;
  MarketFeed feed;
  AppState state;
  MarketPageState market_page;
  ChartView chart_view;
  OrderBookPanel order_book_panel;
  MarketIcons market_icons;
  // Members are built in declaration order, so the four objects above exist before parts is built.
  // Tests read those same objects after each frame.
  MarketPageParts parts{market_page, chart_view, order_book_panel, market_icons};
  std::vector<std::string> interval_clicks;
  // The interval callback only records the clicked label, so no real switch happens here.
  test::UiHarness::Draw draw = [this] {
    render_market_page(state, parts, feed, [this](const std::string& label) { interval_clicks.push_back(label); });
  };
};

TEST_F(MarketPageUi, ModeButtonsPickTheBookSides) {
  // Two frames give the harness items it can find and click.
  ui.frames(2, draw);
  EXPECT_EQ(market_page.order_book_mode, kBookBothSides);
  ASSERT_TRUE(ui.exists("##obAll"));
  ASSERT_TRUE(ui.click("##obBid", draw));
  EXPECT_EQ(market_page.order_book_mode, kBookBidsOnly);
  ASSERT_TRUE(ui.click("##obAsk", draw));
  EXPECT_EQ(market_page.order_book_mode, kBookAsksOnly);
  ASSERT_TRUE(ui.click("##obAll", draw));
  EXPECT_EQ(market_page.order_book_mode, kBookBothSides);
}

TEST_F(MarketPageUi, SevenIntervalButtonsCallTheSwitch) {
  ui.frames(2, draw);
  // Each missing label is reported on its own.
  for (const char* label : {"1m", "5m", "15m", "30m", "1h", "4h", "1d"}) EXPECT_TRUE(ui.exists(label)) << label;
  ASSERT_TRUE(ui.click("1h", draw));
  ASSERT_TRUE(ui.click("1d", draw));
  EXPECT_EQ(interval_clicks, (std::vector<std::string>{"1h", "1d"}));
}

TEST_F(MarketPageUi, GroupingComboStoresThePickedStepAndSaves) {
  ui.frames(2, draw);
  // After two frames, a symbol with no stored grouping has 0.01.
  EXPECT_DOUBLE_EQ(state.ob_grouping["BTCUSDT"], 0.01) << "a new symbol gets the first step";
  ASSERT_TRUE(ui.click("##obGrouping", draw));
  ui.frame(draw);   // the list sizes itself on its first frame
  ASSERT_TRUE(ui.click("10", draw));
  EXPECT_DOUBLE_EQ(state.ob_grouping["BTCUSDT"], 10);
  // Picking a step saves the app state into the override directory.
  EXPECT_TRUE(std::filesystem::exists(dir / "app_state.txt"));
  // The panel picks up the new grouping on the following frame.
  ui.frame(draw);
  EXPECT_DOUBLE_EQ(order_book_panel.grouping, 10);
  EXPECT_LT(order_book_panel.bid_rows.size(), 200u) << "levels grouped into 10-wide buckets";
}

TEST_F(MarketPageUi, ChartFitsOnTheFirstFrameAndPansWithoutMovingTheWindow) {
  ui.frames(3, draw);
  // H is the end time in seconds, because the chart's x axis counts seconds.
  const double H = kEndMs / 1000.0;
  // The right edge is five 900-second candles past the last one.
  EXPECT_NEAR(chart_view.x_max, H + 5 * 900, 1e-6);
  // The first fit shows 200 candles: 200 × 900 = 180000 seconds.
  EXPECT_NEAR(chart_view.x_max - chart_view.x_min, 200 * 900, 1e-6);
  EXPECT_FALSE(market_page.chart_fit_request);
  const Rect before = state.chart_rect;
  ASSERT_TRUE(ui.exists("PricePlot"));
  const ImRect plot = ui.find("PricePlot")->rect;
  // Dragging right by 300 px moves the view toward older times. After the next frame x_max has
  // fallen below H.
  ui.drag(plot.GetCenter(), ImVec2(plot.GetCenter().x + 300, plot.GetCenter().y), draw);
  ui.frame(draw);
  EXPECT_LT(chart_view.x_max, H);
  EXPECT_FLOAT_EQ(state.chart_rect.x, before.x);
  EXPECT_FLOAT_EQ(state.chart_rect.y, before.y);
  // Only the visible range moves; the window's position and the stored span stay the same.
  EXPECT_NEAR(state.chart_span, 200 * 900, 1e-3) << "panning keeps the span";
}

TEST_F(MarketPageUi, PanningToTheOldestCandleAsksForOlderHistory) {
  // With only 260 candles, a 200-candle view reaches the oldest candle after a short pan.
  market.make_candles(260, 900, kEndMs);
  feed = market.feed();
  ui.frames(2, draw);
  EXPECT_EQ(market.older_requests, 0);
  const ImRect plot = ui.find("PricePlot")->rect;
  // The drag runs past the plot's right edge, in 8 steps.
  ui.drag(plot.GetCenter(), ImVec2(plot.Max.x + 400, plot.GetCenter().y), draw, 8);
  EXPECT_GE(market.older_requests, 1);
  // Each request for older history asks for 200 candles.
  EXPECT_EQ(market.last_older_count, 200u);
}

TEST_F(MarketPageUi, EmptyMarketDrawsNoChartAndWaitsForTheBook) {
  market.candles.clear();
  market.bids.clear();
  market.asks.clear();
  feed = market.feed();
  ui.frames(2, draw);
  EXPECT_FALSE(ui.exists("PricePlot"));
  EXPECT_TRUE(chart_view.fit_pending) << "nothing changes until candles arrive";
  EXPECT_TRUE(order_book_panel.shown_waiting);
}

// Without a connection the page says so, with host and reason, instead of waiting silently
// behind a price of zero; once data came, it stays shown beside the notice.
TEST_F(MarketPageUi, UnreachableExchangeIsSaidWhileTheLastDataStays) {
  // The host and reason given here are both expected inside the notice text.
  const MarketConnection down{true, "127.0.0.1:9", "connect: Connection refused"};
  const std::string notice = "Cannot reach the exchange at 127.0.0.1:9 (connect: Connection refused); retrying";
  TextCapture shown;
  // Wrapping the draw records every text the frames show, for has_label.
  const test::UiHarness::Draw logged = shown.wrap(draw);
  auto has_label = [&](const std::string& text) { return shown.shows(text); };
  market.candles.clear();
  market.bids.clear();
  market.asks.clear();
  feed = market.feed();
  // A price of zero is the case where the page would otherwise print a zero price.
  feed.current_price = [] { return 0.0f; };
  feed.connection = [&] { return down; };
  ui.frames(2, logged);
  EXPECT_TRUE(order_book_panel.shown_waiting);
  EXPECT_TRUE(order_book_panel.shown_unreachable);
  EXPECT_TRUE(has_label(notice));
  EXPECT_FALSE(has_label("0.00000000 (+0.00%)"));
  EXPECT_FALSE(has_label("Waiting for data..."));

  // Data from before the connection dropped stays, with the notice beside it.
  market.make_candles(1000, 900, kEndMs);
  market.make_book(200, 0.5);
  // The version is raised together with the new data, which marks the snapshot as changed.
  market.version = 2;
  feed = market.feed();
  // The feed was rebuilt, so the down connection has to be set on it again.
  feed.connection = [&] { return down; };
  ui.frames(2, logged);
  EXPECT_FALSE(order_book_panel.shown_waiting);
  EXPECT_GT(order_book_panel.shown_bid_rows, 0);
  EXPECT_TRUE(has_label(notice));
}

TEST_F(MarketPageUi, BookRowsFollowTheMode) {
  struct Case {
    BookMode mode;
    int asks, bids;
  };
  // With both sides, 15 rows show on each side; one side alone shows 35. The out-of-range mode 9
  // shows no rows but does not count as waiting.
  for (const Case c : {Case{kBookBothSides, 15, 15}, Case{kBookAsksOnly, 35, 0}, Case{kBookBidsOnly, 0, 35},
                       Case{static_cast<BookMode>(9), 0, 0}}) {
    market_page.order_book_mode = c.mode;
    ui.frame(draw);
    EXPECT_EQ(order_book_panel.shown_ask_rows, c.asks) << c.mode;
    EXPECT_EQ(order_book_panel.shown_bid_rows, c.bids) << c.mode;
    EXPECT_FALSE(order_book_panel.shown_waiting);
  }
  // Clearing the asks and raising the version gives an empty side. This is not the waiting state.
  market.asks.clear();
  market.version = 2;
  market_page.order_book_mode = kBookAsksOnly;
  ui.frame(draw);
  EXPECT_EQ(order_book_panel.shown_ask_rows, 0) << "asks only, none there: just the headings";
  EXPECT_FALSE(order_book_panel.shown_waiting);
}

// The best ask, right above the mid price, is drawn whole in the default layout and in the
// asks-only mode, also when the window is too short for every row: rows are cut at the top.
TEST_F(MarketPageUi, BestAskIsAlwaysWhollyVisible) {
  struct Case {
    BookMode mode;
    float height;
  };
  for (const Case c : {Case{kBookBothSides, 800}, Case{kBookBothSides, 300}, Case{kBookAsksOnly, 800},
                       Case{kBookAsksOnly, 300}}) {
    market_page.order_book_mode = c.mode;
    // The window is resized after the page draws once. Two more frames let the new height settle
    // before the checks.
    ui.frame([&] {
      draw();
      ImGui::SetWindowSize("Market Chart", ImVec2(1000, c.height));
    });
    ui.frames(2, draw);
    EXPECT_GT(order_book_panel.shown_ask_rows, 0) << c.mode << " " << c.height;
    EXPECT_TRUE(order_book_panel.shown_best_ask_whole) << c.mode << " " << c.height;
  }
}

TEST_F(MarketPageUi, WindowIsKeptInsideTheWorkArea) {
  // The rect starts at the origin, which lies outside the work area. The page moves it to at least
  // (40, 52) and keeps the width.
  state.chart_rect = Rect{0, 0, 900, 500};
  ui.frames(2, draw);
  EXPECT_GE(state.chart_rect.x, 40);
  EXPECT_GE(state.chart_rect.y, 52);
  EXPECT_FLOAT_EQ(state.chart_rect.w, 900);
  EXPECT_GT(state.ob_width, 0);
}

TEST_F(MarketPageUi, HeaderSizesFollowTheUiScale) {
  // ui_scale is global, so it is set back to 1 before the checks. The button sizes were already
  // laid out at 1.5.
  ui_scale = 1.5f;
  ui.frames(2, draw);
  ui_scale = 1.0f;
  const auto button = ui.find("1h");
  ASSERT_TRUE(button);
  // At scale 1.5 this is 32 × 24 units, which gives 48 × 36 px. The gap of 4 units is 6 px.
  EXPECT_FLOAT_EQ(button->rect.GetWidth(), 48);
  EXPECT_FLOAT_EQ(button->rect.GetHeight(), 36);
  const auto next = ui.find("4h");
  EXPECT_FLOAT_EQ(next->rect.Min.x - button->rect.Max.x, 6) << "4 units apart";
}

}  // namespace
