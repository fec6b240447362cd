// CPU time of one Market-page frame (NewFrame to Render, no GPU) with 1,000 visible candles and
// 1,000 book levels per side, against an empty frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include <imgui.h>

#include "bench/headless_gui.h"
#include "shell/app_state.h"
#include "views/chart_view.h"
#include "views/market_page.h"
#include "views/ui/market_page_view.h"
#include "views/ui/plot/plot.h"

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

}  // namespace

BENCHMARK_MAIN();
