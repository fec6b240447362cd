// The Market page against the local exchange over TLS, in a real window under Xvfb: candles
// load, the live candle moves, panning left loads older history, the book updates. Pictures
// land in <build>/screenshots/live.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "exchange/binance_client.h"
#include "shell/app_state.h"
#include "shell/platform.h"
#include "tests/views/gl_window.h"
#include "tests/support/local_exchange.h"
#include "tests/support/wait_until.h"
#include "views/chart_view.h"
#include "views/market_client_binding.h"
#include "views/market_page.h"
#include "views/ui/market_page_view.h"

namespace {

using Clock = std::chrono::steady_clock;

class LivePage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window.ok()) GTEST_SKIP() << "no display (run under xvfb-run)";
    dir = std::filesystem::path(VEXALON_BINARY_DIR) / "screenshots" / "live";
    std::filesystem::create_directories(dir);
    set_exe_dir_override(dir.string() + "/");
    ExchangeSimConfig config;
    config.symbol_count = 50;
    config.kline_rate = 4;
    config.ticker_rate = 4;
    config.depth_rate = 10;
    exchange = std::make_unique<LocalExchange>(config);
    ASSERT_TRUE(exchange->ok());

    client = std::make_unique<BinanceClient>();
    client->set_chart_market({"BTCUSDT", "1m", {"BTCUSDT"}});
    state.symbol = "BTCUSDT";
    state.interval = "1m";
    state.chart_rect = Rect{48, 60, 1500, 800};
    feed = market_feed_for(*client);
    client_thread = std::thread([this] {
      client->init();
      client->run();
    });
    client->set_ob_active(true);
  }

  void TearDown() override {
    if (client) {
      client->stop();
      if (client_thread.joinable()) client_thread.join();
      client.reset();
    }
    exchange.reset();
    set_exe_dir_override("");
  }

  void frame(ImVec2 mouse = ImVec2(700, 350), bool down = false) {
    window.frame([this] { render_market_page(state, parts, feed, *client, market_switch); }, mouse, down);
    window.swap();
  }

  // Draws frames until `done` holds or the time runs out (generous: TLS and the software GL
  // driver are slow on a busy machine).
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return wait_until(
        [&] {
          frame();
          return done();
        },
        limit);
  }

  void screenshot(const char* name) {
    window.frame([this] { render_market_page(state, parts, feed, *client, market_switch); }, ImVec2(700, 350));
    int w = 0, h = 0;
    const auto px = window.pixels(w, h);
    EXPECT_TRUE(test::write_png(dir / name, w, h, px));
    window.swap();
  }

  test::GlWindow window;
  std::filesystem::path dir;
  std::unique_ptr<LocalExchange> exchange;
  std::unique_ptr<BinanceClient> client;
  std::thread client_thread;
  AppState state;
  MarketFeed feed;
  MarketSwitch market_switch;
  MarketPageState market_page;
  ChartView chart_view;
  OrderBookPanel order_book_panel;
  MarketIcons market_icons;
  MarketPageParts parts{market_page, chart_view, order_book_panel, market_icons};
};

TEST_F(LivePage, CandlesBookLiveCandleAndOlderHistory) {
  ASSERT_TRUE(frames_until([this] { return market_page.market_candles.size() > 50; })) << "candles load";
  ASSERT_TRUE(frames_until([this] { return !order_book_panel.bid_rows.empty() && !order_book_panel.ask_rows.empty(); }))
      << "the book fills";
  EXPECT_TRUE(frames_until([this] { return client->current_price.load() > 0; })) << "tickers arrive";
  screenshot("market_live.png");

  // The live candle follows pushed prices.
  const double before = market_page.market_candles.back().close;
  const double pushed = before * 1.004;
  exchange->sim().push_ticker("BTCUSDT", pushed, 2.5);
  // The client keeps the last price as a float.
  EXPECT_TRUE(frames_until([&] { return std::abs(market_page.market_candles.back().close - pushed) < pushed * 1e-6; }))
      << "live candle moves";

  // The book keeps updating from the depth stream.
  const int64_t version = order_book_panel.book_version;
  EXPECT_TRUE(frames_until([&] { return order_book_panel.book_version != version; })) << "book updates";

  // Drag the chart right until its left edge reaches the oldest candle: older candles load.
  const size_t count = market_page.market_candles.size();
  const int64_t oldest = market_page.market_candles.front().time;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline && market_page.market_candles.front().time >= oldest) {
    frame(ImVec2(300, 350), false);
    frame(ImVec2(300, 350), true);
    for (int x = 300; x <= 1000; x += 100) frame(ImVec2(static_cast<float>(x), 350), true);
    frame(ImVec2(1000, 350), false);
  }
  EXPECT_LT(market_page.market_candles.front().time, oldest) << "older history loaded";
  EXPECT_GT(market_page.market_candles.size(), count);
  screenshot("market_live_older.png");
}

}  // namespace
