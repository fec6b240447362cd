// The Market page in a real window (run under Xvfb): draws a fake market through the OpenGL
// back end, saves screenshots beside the test binary and checks the picture is the page.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#include "shell/app_state.h"
#include "shell/platform.h"
#include "tests/views/gl_window.h"
#include "tests/views/market_fakes.h"
#include "views/chart_view.h"
#include "views/market_page.h"
#include "views/ui/market_page_view.h"
#include "views/ui/plot/plot.h"

namespace {

constexpr int64_t kEndMs = 1765700000000 / 900000 * 900000;

// Counts pixels inside a rectangle that pass a colour test (text and bars are blended, so the
// tests look at hue rather than exact values).
template <class Pred>
int count_if(const std::vector<unsigned char>& px, int w, int x0, int y0, int x1, int y1, Pred pred) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      if (pred(int{p[0]}, int{p[1]}, int{p[2]})) ++n;
    }
  return n;
}
bool greenish(int r, int g, int b) { return g > r + 70 && g > b + 20; }
bool reddish(int r, int g, int b) { return r > g + 90 && r > b + 50; }
bool orange(int r, int g, int b) { return r > 150 && g > 90 && g < r - 30 && b < 70; }

TEST(MarketScreenshot, PageDrawsChartBookAndHeaders) {
  test::GlWindow window;
  if (!window.ok()) GTEST_SKIP() << "no display (run under xvfb-run)";
  const auto dir = std::filesystem::path(VEXALON_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  set_exe_dir_override(dir.string() + "/");

  test::FakeMarket market;
  market.make_candles(600, 900, kEndMs);
  market.make_book(300, 0.5);
  MarketFeed feed = market.feed();
  // A bought order closed by a sell, with its level and base lines.
  const Candle& entry = market.candles[market.candles.size() - 60];
  const Candle& exit = market.candles[market.candles.size() - 20];
  feed.trade_overlay = [&](int64_t) {
    TradeOverlay o;
    o.visible = o.has_exit = true;
    o.entry_time = static_cast<double>(entry.time) / 1000.0;
    o.entry_price = entry.close;
    o.exit_time = static_cast<double>(exit.time) / 1000.0;
    o.exit_price = exit.close;
    o.exit_is_buy = false;
    o.exit_level = exit.close + 120;
    o.exit_base = entry.close - 80;
    return o;
  };
  AppState state;
  state.selected_order_id = 1;
  state.chart_rect = Rect{48, 60, 1500, 800};
  MarketPageState market_page;
  ChartView chart_view;
  OrderBookPanel order_book_panel;
  MarketIcons market_icons;
  MarketPageParts parts{market_page, chart_view, order_book_panel, market_icons};
  auto draw = [&] { render_market_page(state, parts, feed, [](const std::string&) {}); };

  for (int i = 0; i < 4; ++i) {
    window.frame(draw, ImVec2(700, 350));
    window.swap();
  }
  window.frame(draw, ImVec2(700, 350));
  int w = 0, h = 0;
  auto px = window.pixels(w, h);
  ASSERT_EQ(w, test::GlWindow::kWidth);
  ASSERT_TRUE(test::write_png(dir / "market_page.png", w, h, px));
  window.swap();

  // Chart column: rising and falling candles; book column: both sides' prices and depth bars.
  const int chart_right = 48 + static_cast<int>(1500 - state.ob_width) - 10;
  EXPECT_GT(count_if(px, w, 60, 120, chart_right, 650, greenish), 500) << "rising candles";
  EXPECT_GT(count_if(px, w, 60, 120, chart_right, 650, reddish), 500) << "falling candles";
  EXPECT_GT(count_if(px, w, chart_right + 20, 500, 1540, 850, greenish), 100) << "bid rows";
  EXPECT_GT(count_if(px, w, chart_right + 20, 120, 1540, 470, reddish), 100) << "ask rows";
  EXPECT_GT(count_if(px, w, 60, 70, 300, 110, orange), 10) << "base asset in the header";

  // Group the book and pan the chart left: a second picture to look at.
  state.ob_grouping["BTCUSDT"] = 10;
  market_page.order_book_mode = kBookBidsOnly;
  for (int i = 0; i < 3; ++i) {
    window.frame(draw, ImVec2(400, 500));
    window.swap();
  }
  window.frame(draw, ImVec2(400, 500));
  px = window.pixels(w, h);
  ASSERT_TRUE(test::write_png(dir / "market_page_bids_grouped.png", w, h, px));
  window.swap();
  EXPECT_GT(order_book_panel.shown_bid_rows, 0);
  EXPECT_EQ(order_book_panel.shown_bid_rows, std::min<int>(35, static_cast<int>(order_book_panel.bid_rows.size())));
  EXPECT_EQ(order_book_panel.shown_ask_rows, 0);

  // The exchange can't be reached and nothing has arrived yet: the header and the book say so.
  test::FakeMarket empty;
  feed = empty.feed();
  feed.current_price = [] { return 0.0f; };
  feed.connection = [] { return MarketConnection{true, "127.0.0.1:9", "connect: Connection refused"}; };
  market_page = MarketPageState{};
  order_book_panel = OrderBookPanel{};
  chart_view = ChartView{};
  for (int i = 0; i < 3; ++i) {
    window.frame(draw, ImVec2(0, 0));
    window.swap();
  }
  window.frame(draw, ImVec2(0, 0));
  px = window.pixels(w, h);
  ASSERT_TRUE(test::write_png(dir / "market_page_unreachable.png", w, h, px));
  window.swap();
  EXPECT_TRUE(order_book_panel.shown_unreachable);
  EXPECT_GT(count_if(px, w, 60, 70, 1000, 110, reddish), 50) << "notice in the header";
  set_exe_dir_override("");
}

}  // namespace
