// The Prism page: CPU time of one frame (both windows, NewFrame to Render, no GPU) with full
// logs (200 PRISM signals, 500 BARMAN events) at TRC level, and what add_signal costs an engine
// worker while the UI thread draws the page continuously (per-call latency percentiles).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "bench/headless_gui.h"
#include "prism/prism_config_store.h"
#include "prism/prism_window.h"
#include "shell/app_state.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kSymbols[] = {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT", "XRPUSDT", "WBTCUSDT"};
const int16_t kMinutes[] = {1, 5, 15, 30, 60, 240, 1440};

// The i-th signal: mixed symbols, timeframes and outcomes, failures never repeating.
Prism::PrismSignal signal_of(int i) {
  Prism::PrismSignal s;
  s.symbol = kSymbols[i % 6];
  s.timeframe = kMinutes[i % 7];
  s.direction = i % 2 ? 1 : -1;
  s.passed = i % 4 == 0;
  s.score = (i % 200) - 100.5;
  s.components = {12.3, -4.5, 6.7, 8.9, -1.2};
  s.entry_type = i % 3 ? "reversal" : "continuation";
  s.entry_price = 43000.25 + i;
  s.bars = i % 5;
  for (auto& c : s.checks) c = {true, ""};
  if (!s.passed) s.checks[2 + i % 5] = {false, "Score " + std::to_string(i) + ".5 < threshold 45.000000"};
  return s;
}

std::vector<BarmanEvent> barman_events(int n) {
  std::vector<BarmanEvent> out;
  for (int i = 0; i < n; ++i) {
    BarmanEvent e{kSymbols[i % 6], kMinutes[i % 7], static_cast<int8_t>(i % 2 ? 1 : -1), i % 10 + 1, i};
    for (size_t c = 0; c < e.colours.size(); ++c) e.colours[c] = static_cast<uint8_t>(1 + (c + i) % 2);
    e.move_pct = 1.25;
    e.volatility_pct = 2.5;
    out.push_back(e);
  }
  return out;
}

struct Page {
  PrismWindow window;
  PrismConfigStore store;
  AppState state;

  Page() {
    for (int i = 0; i < 220; ++i) window.add_signal(signal_of(i));
    window.add_barman_events(barman_events(520));
    state.signals_log_level = kLogLevelTrc;
    state.signals_rect = Rect{58, 70, 900, 800};  // a tall window: about 50 lines in view
    state.prism_settings_rect = Rect{980, 70, 360, 800};
    store.set_engine_source([] { return nullptr; });
    store.add_symbols({"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT"});
    store.global_edit().open = true;  // the longest form drawn too
  }
  void draw() {
    window.render(state);
    store.render_window(state);
  }
};

// mode 0 PRISM, 1 BARMAN; changing = 1: a new signal arrives every frame (the rows are copied again).
void BM_PrismPageFrame(benchmark::State& st) {
  HeadlessGui gui;
  Page page;
  page.state.signals_mode = static_cast<uint8_t>(st.range(0));
  const bool changing = st.range(1) == 1;
  for (int i = 0; i < 3; ++i) gui.frame([&] { page.draw(); });
  int next = 1000;
  for (auto _ : st) {
    if (changing) page.window.add_signal(signal_of(next++));
    gui.frame([&] { page.draw(); });
  }
  st.counters["prism_log"] = static_cast<double>(page.window.prism_count());
  st.counters["barman_log"] = static_cast<double>(page.window.barman_count());
}
BENCHMARK(BM_PrismPageFrame)->ArgNames({"barman", "changing"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// Latency of add_signal on the calling thread (an engine worker) with or without the page being
// drawn on another thread at the same time; p50, p99 and the maximum in microseconds.
void BM_AddSignalWhileDrawing(benchmark::State& st) {
  const bool drawing = st.range(0) == 1;
  Page page;
  std::atomic<bool> stop{false};
  std::atomic<long> frames{0};
  std::thread ui;
  if (drawing)
    ui = std::thread([&] {
      HeadlessGui gui;
      while (!stop.load()) {
        gui.frame([&] { page.draw(); });
        frames.fetch_add(1);
      }
    });
  while (drawing && frames.load() < 3) std::this_thread::yield();

  std::vector<double> micros;
  micros.reserve(1 << 20);
  int next = 5000;
  for (auto _ : st) {
    const Prism::PrismSignal s = signal_of(next++);
    const auto t0 = Clock::now();
    page.window.add_signal(s);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  stop.store(true);
  if (ui.joinable()) ui.join();
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<size_t>(q * (micros.size() - 1))]; };
  st.counters["p50_us"] = at(0.5);
  st.counters["p99_us"] = at(0.99);
  st.counters["max_us"] = at(1.0);
  st.counters["frames"] = static_cast<double>(frames.load());
}
BENCHMARK(BM_AddSignalWhileDrawing)->ArgName("drawing")->Arg(0)->Arg(1)->MinTime(2.0)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
