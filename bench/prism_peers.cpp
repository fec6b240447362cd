// PRISM work per closed candle (one symbol, one timeframe) against what a trading bot does on
// each closed candle: recompute EMA200, EMA50, RSI14 and ATR14 over its newest 500 candles, in C
// (bench/peers/prism/bot_indicators.c) and in Node.js (bench/peers/prism/prism_bot.js). The three run in
// turns, several rounds, on the same candles; each rate is candles per CPU-second and the
// ratios are of the medians.
//   bench_prism_peers [--rounds N] [--node-script path/prism_bot.js]
// The Node bot runs twice: with the "technicalindicators" package (what bots commonly use;
// bench/peers/run-window installs it next to the script) and written out in plain JavaScript.
// Without a Node script (or without node) the Node rows are left out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/peers/prism/bot_indicators.h"
#include "prism/state.h"

using namespace Prism;

namespace {

constexpr int kWindow = 500;
constexpr int kCandles = 20000;
constexpr int16_t kMinutes = 5;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<CandleEvent> wavy_series(int count) {
  std::vector<CandleEvent> out(static_cast<size_t>(count));
  uint32_t rng = 12345;
  auto next = [&] {
    rng = rng * 1664525u + 1013904223u;
    return (rng >> 8) / static_cast<double>(1u << 24);
  };
  double price = 100;
  for (int i = 0; i < count; ++i) {
    CandleEvent& e = out[static_cast<size_t>(i)];
    e.symbol = "BTCUSDT";
    e.timeframe = kMinutes;
    e.open = price;
    e.close = std::max(1.0, price + 0.8 * std::sin(i / 11.0) + (next() - 0.5) * 0.8);
    e.high = std::max(e.open, e.close) + next() * 0.5;
    e.low = std::min(e.open, e.close) - next() * 0.5;
    e.volume = 10 + next();
    e.time = int64_t{i + 1} * kMinutes * 60'000;
    price = e.close;
  }
  return out;
}

// PRISM: the engine's evaluation of each closed candle of one series, seeded with 600 before.
double prism_rate(const std::vector<CandleEvent>& events) {
  State state;
  state.symbol = "BTCUSDT";
  state.config = resolve_config(EngineParams{}, {});
  state.seed(kMinutes, std::span(events).first(600));
  const EngineParams params;
  int evaluated = 0;
  double sink = 0;
  const double c0 = cpu_seconds();
  for (size_t i = 600; i < events.size(); ++i) {
    const CandleEvent& e = events[i];
    const PrismSignal s = evaluate_timeframe(state, kMinutes, e.open, e.high, e.low, e.close, e.volume, e.time, params);
    sink += s.score;
    ++evaluated;
  }
  const double cpu = cpu_seconds() - c0;
  if (sink == 12345.678) std::puts("");
  return evaluated / cpu;
}

// The C bot: a full recompute over the window for every closed candle.
double c_bot_rate(const std::vector<double>& high, const std::vector<double>& low, const std::vector<double>& close) {
  double sink = 0;
  int done = 0;
  const double c0 = cpu_seconds();
  for (size_t end = kWindow; end <= close.size(); ++end) {
    const size_t from = end - kWindow;
    const BotIndicators v = bot_recompute(&high[from], &low[from], &close[from], kWindow);
    sink += v.ema200 + v.ema50 + v.rsi14 + v.atr14;
    ++done;
  }
  const double cpu = cpu_seconds() - c0;
  if (sink == 12345.678) std::puts("");
  return done / cpu;
}

// The Node bot, in its own process; its own CPU time of the recompute loop. `mode` is "plain"
// or "package"; the package is slow, so it gets fewer candles (the rate is per candle).
double node_bot_rate(const std::string& script, const std::string& data, const char* mode, int max_candles) {
  const std::string command = "node '" + script + "' '" + data + "' " + std::to_string(kWindow) + " " + mode + " " +
                              std::to_string(max_candles);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  double candles = 0, seconds = 0;
  const int got = std::fscanf(pipe, "candles %lf cpu_seconds %lf", &candles, &seconds);
  ::pclose(pipe);
  return got == 2 && seconds > 0 ? candles / seconds : 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string node_script;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--node-script") node_script = argv[i + 1];
  }
  const std::vector<CandleEvent> events = wavy_series(kCandles);
  std::vector<double> high, low, close;
  for (const CandleEvent& e : events) {
    high.push_back(e.high);
    low.push_back(e.low);
    close.push_back(e.close);
  }
  std::string data;
  if (!node_script.empty()) {
    char path[] = "/tmp/vx_prism_peers_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0) {
      std::vector<double> triples;
      for (size_t i = 0; i < close.size(); ++i) triples.insert(triples.end(), {high[i], low[i], close[i]});
      FILE* f = ::fdopen(fd, "wb");
      std::fwrite(triples.data(), sizeof(double), triples.size(), f);
      std::fclose(f);
      data = path;
    }
  }
  std::vector<double> prism, c_bot, node_package, node_plain;
  for (int r = 0; r < rounds; ++r) {
    prism.push_back(prism_rate(events));
    c_bot.push_back(c_bot_rate(high, low, close));
    if (!data.empty()) {
      node_package.push_back(node_bot_rate(node_script, data, "package", 2000));
      node_plain.push_back(node_bot_rate(node_script, data, "plain", kCandles));
    }
  }
  if (!data.empty()) std::remove(data.c_str());

  const double p = median(prism), c = median(c_bot), n = median(node_package), j = median(node_plain);
  std::printf("PRISM work per closed candle, one symbol, one timeframe (%d rounds, medians, candles per CPU-second)\n",
              rounds);
  std::printf("  PRISM evaluation            %12.0f /s\n", p);
  std::printf("  C bot, full recompute       %12.0f /s   PRISM = %.0fx   (goal >= 50x)\n", c, c > 0 ? p / c : 0.0);
  if (n > 0)
    std::printf("  Node bot, technicalindicators %10.0f /s   PRISM = %.0fx   (goal >= 1000x)\n", n, p / n);
  else
    std::printf("  Node bot with technicalindicators: not run (no node, no --node-script or no package)\n");
  if (j > 0) std::printf("  Node bot, plain JavaScript  %12.0f /s   PRISM = %.0fx\n", j, p / j);
  return 0;
}
