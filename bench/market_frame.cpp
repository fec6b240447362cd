// CPU time of one Market-page frame (NewFrame to Render, no GPU) with 1,000 visible candles and
// 1,000 book levels per side, against an empty frame; the ticker bar (40 cards) and the trading
// desk (20 strategies, 500 orders) alone and with the page; and, apart, the Portfolio page
// (50 assets, 10,000 orders in the history). The CPU column is the CPU time per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <mutex>

#include <imgui.h>

#include "bench/headless_gui.h"
#include "exchange/binance_client.h"
#include "shell/app_state.h"
#include "strategies/node_chain_editor.h"
#include "strategies/ui/strategies_window.h"
#include "views/chart_view.h"
#include "views/market_page.h"
#include "views/ui/market_page_view.h"
#include "views/ui/plot/plot.h"
#include "views/ui/portfolio_window.h"
#include "views/ui/ticker_bar.h"

namespace {

struct Market {
  std::vector<Candle> candles;
  BidLevels bids;
  AskLevels asks;
  uint32_t counter = 1;
  int64_t version = 1;
  MarketFeed feed;

  Market() {
    const int64_t end_ms = 1765700000000 / 60000 * 60000;
    double close = 43000;
    for (int i = 0; i < 1000; ++i) {
      const double open = close;
      close = 43000 + 300 * std::sin(i * 0.05) + 60 * std::sin(i * 0.7);
      candles.push_back(Candle{end_ms - int64_t{999 - i} * 60000, open, std::max(open, close) + 15,
                               std::min(open, close) - 15, close, 40 + 30 * std::abs(std::sin(i * 0.2))});
    }
    for (int i = 0; i < 1000; ++i) {
      bids[close - 0.01 * (i + 1)] = 0.1 + std::abs(std::sin(i * 0.3));
      asks[close + 0.01 * (i + 1)] = 0.1 + std::abs(std::cos(i * 0.3));
    }
    feed.market = [](std::string& s, std::string& i) {
      s = "BTCUSDT";
      i = "1m";
    };
    feed.current_price = [this] { return static_cast<float>(candles.back().close); };
    feed.change_percent = [](const std::string&) { return 1.5; };
    feed.update_counter = [this] { return counter; };
    feed.copy_candles = [this](std::vector<Candle>& out, Candle&, bool& valid) {
      out = candles;
      valid = false;
    };
    feed.book_version = [this] { return version; };
    feed.copy_book = [this](BidLevels& b, AskLevels& a, int64_t& v) {
      b = bids;
      a = asks;
      v = version;
    };
    feed.price_steps = [](const std::string&) { return std::vector<double>{0.01, 0.1, 1, 10, 50, 100, 1000}; };
    feed.price_decimals = [](const std::string&) { return 2; };
  }
};

// The headless context with the plot context the chart needs.
class Gui : public HeadlessGui {
 public:
  Gui() : plot_(create_plot_context()) {}
  ~Gui() { destroy_plot_context(plot_); }

 private:
  PlotContext* plot_;
};

void BM_EmptyFrame(benchmark::State& st) {
  Gui gui;
  for (auto _ : st) gui.frame([] {});
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

// steady = 0: the data did not change since the last frame (the common case: draw only);
// steady = 1: a new candle update and a new book version every frame (copy and rebuild too).
void BM_MarketFrame(benchmark::State& st) {
  const bool changing = st.range(0) == 1;
  Gui gui;
  Market market;
  AppState state;
  state.chart_rect = Rect{48, 60, 1500, 820};
  state.chart_span = 1000 * 60.0;
  MarketPageState market_page;
  ChartView chart_view;
  OrderBookPanel order_book_panel;
  MarketIcons market_icons;
  MarketPageParts parts{market_page, chart_view, order_book_panel, market_icons};
  auto draw = [&] { render_market_page(state, parts, market.feed, [](const std::string&) {}); };
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  ImGui::GetIO().AddMousePosEvent(600, 300);   // hovering the chart: crosshair and time label too
  gui.frame(draw);
  for (auto _ : st) {
    if (changing) {
      ++market.counter;
      ++market.version;
    }
    gui.frame(draw);
  }
  st.counters["visible_candles"] = chart_view.visible_count();
  st.counters["bid_rows"] = static_cast<double>(order_book_panel.bid_rows.size());
}
BENCHMARK(BM_MarketFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A client of a test account, filled directly (no network, no account file): `symbols` watched
// symbols with quotes, `assets` balances, and `order_count` orders spread over the first
// `order_symbols` symbols, a fifth of them still open, newest first.
struct Account {
  BinanceClient client;
  AppState state;
  LuaEngine lua;
  NodeChainEditor editor{lua};

  Account(int symbols, int assets, int order_count, int order_symbols, int strategies) {
    std::vector<std::string> names;
    for (int i = 0; i < std::max(symbols, assets); ++i) names.push_back(i == 0 ? "BTC" : "A" + std::to_string(i));
    std::vector<std::string> watchlist;
    for (int i = 0; i < symbols; ++i) watchlist.push_back(names[i] + "USDT");
    state.watchlist = watchlist;
    state.symbol = "BTCUSDT";
    state.desk_rect = Rect{1058, 60, 500, 800};
    client.set_chart_market({"BTCUSDT", "1m", watchlist});
    client.current_price = 43000.0f;
    {
      auto lock = client.test_lock_tickers();
      for (int i = 0; i < std::max(symbols, assets); ++i)
        client.ticker_map[names[i] + "USDT"] = TickerQuote{100.0f + i, (i % 7) - 3.0f};
    }
    auto lock = client.test_lock_account();
    client.local_simulation = true;
    client.account_name = "bench";
    client.usdt = 100000;
    for (int i = 0; i < assets; ++i) client.balances.push_back({names[i], 10.0 + i, 1.0});
    const int64_t now = 1765700000000;
    for (int i = 0; i < order_count; ++i) {
      Order o;
      o.order_id = now + order_count - i;
      o.symbol = names[i % order_symbols] + "USDT";
      o.side = i % 2 ? "SELL" : "BUY";
      o.price = 43000 - i;
      o.amount = 0.01 * (1 + i % 9);
      o.time = now - int64_t{i} * 60000;
      o.active = i % 5 == 0;
      o.filled = !o.active && i % 3 != 0;
      o.canceled = !o.active && !o.filled;
      o.handled = i % 4 == 0;
      o.strategy_name = i % 2 ? "STRATEGY " + std::to_string(i % strategies + 1) : "";
      client.orders.push_back(std::move(o));
    }
    client.rebuild_order_index();
    for (int i = 0; i < strategies; ++i) {
      AlgoWindow w;
      w.title = "STRATEGY " + std::to_string(i + 1);
      w.ticker = "BTCUSDT";
      w.side = i % 2;
      w.running = i % 3 == 0;
      editor.strategies.push_back(std::move(w));
    }
  }
};

void run_frames(benchmark::State& st, HeadlessGui& gui, const std::function<void()>& draw) {
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  ImGui::GetIO().AddMousePosEvent(1200, 300);  // over the desk's order table
  gui.frame(draw);
  for (auto _ : st) gui.frame(draw);
}

void BM_TickerBar(benchmark::State& st) {
  Gui gui;
  Account account(40, 0, 0, 1, 0);
  TickerBar bar;
  run_frames(st, gui, [&] { bar.render(account.client, account.state, [](std::string) {}); });
}
BENCHMARK(BM_TickerBar)->Unit(benchmark::kMicrosecond);

void BM_TradingDesk(benchmark::State& st) {
  Gui gui;
  Account account(1, 1, 500, 1, 20);
  StrategiesWindow desk;
  run_frames(st, gui, [&] { desk.render(account.client, account.state, account.editor); });
}
BENCHMARK(BM_TradingDesk)->Unit(benchmark::kMicrosecond);

// The whole Market page as the frame loop draws it: the bar, the page (data unchanged) and the desk.
void BM_MarketFrameWithBarAndDesk(benchmark::State& st) {
  Gui gui;
  Market market;
  Account account(40, 1, 500, 1, 20);
  account.state.chart_rect = Rect{48, 60, 1000, 600};
  account.state.chart_span = 1000 * 60.0;
  MarketPageState market_page;
  ChartView chart_view;
  OrderBookPanel order_book_panel;
  MarketIcons market_icons;
  MarketPageParts parts{market_page, chart_view, order_book_panel, market_icons};
  TickerBar bar;
  StrategiesWindow desk;
  run_frames(st, gui, [&] {
    bar.render(account.client, account.state, [](std::string) {});
    render_market_page(account.state, parts, market.feed, [](const std::string&) {});
    desk.render(account.client, account.state, account.editor);
  });
}
BENCHMARK(BM_MarketFrameWithBarAndDesk)->Unit(benchmark::kMicrosecond);

void BM_PortfolioPage(benchmark::State& st) {
  Gui gui;
  Account account(50, 50, static_cast<int>(st.range(0)), 50, 20);
  account.state.assets_rect = Rect{58, 70, 400, 800};
  account.state.orders_rect = Rect{478, 70, 1000, 800};
  PortfolioWindow page;
  run_frames(st, gui, [&] { page.render(account.state, account.client); });
}
BENCHMARK(BM_PortfolioPage)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
