// PRISM engine figures: evaluation speed of one symbol, push-to-publish throughput and latency
// for several symbol and worker counts, the CPU share of a live USDT market, and seeding time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "prism/engine.h"

using namespace Prism;
using Clock = std::chrono::steady_clock;

namespace {

const int16_t kMinutes[7] = {1, 5, 15, 30, 60, 240, 1440};

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Process CPU time summed over all threads, so CPU seconds divided by wall seconds reads as the
// number of cores kept busy.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A wavy price series; `seed` shifts its shape so that symbols differ.
std::vector<CandleEvent> series(const std::string& symbol, int16_t minutes, int count, uint32_t seed) {
  std::vector<CandleEvent> out(count);
  // The seed is scrambled into the generator's start state so that nearby seeds give unlike
  // sequences; `next` then takes a linear congruential step and divides the top 24 bits by 2^24,
  // giving a value in [0, 1).
  uint32_t rng = seed * 2654435761u + 7u;
  auto next = [&] {
    rng = rng * 1664525u + 1013904223u;
    return (rng >> 8) / double(1u << 24);
  };
  // The start price lies between 50 and 149, picked by the seed.
  double price = 50.0 + seed % 100;
  for (int i = 0; i < count; ++i) {
    // A slow sine, whose period depends on seed % 7, plus noise of up to ±0.4 per candle.
    const double drift = 0.8 * std::sin(i / (9.0 + seed % 7)) + (next() - 0.5) * 0.8;
    CandleEvent& e = out[i];
    e.symbol = symbol;
    e.timeframe = minutes;
    e.open = price;
    // The close is floored at 1.0 so that the walk never reaches zero or a negative price.
    e.close = std::max(1.0, price + drift);
    e.high = std::max(e.open, e.close) + next() * 0.5;
    e.low = std::min(e.open, e.close) - next() * 0.5;
    e.volume = 10 + next();
    // Times are spaced one timeframe apart from zero, e.g. candle 3 of a 5-minute series is at
    // 3·5·60000 = 900000 ms.
    e.time = int64_t{i} * minutes * 60'000;
    price = e.close;
  }
  return out;
}

std::vector<std::string> symbol_names(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("SYM" + std::to_string(i) + "USDT");
  return out;
}

void seed_symbol(Engine& engine, const std::string& symbol, uint32_t seed, int count) {
  for (int16_t m : kMinutes) engine.seed_history(symbol, m, series(symbol, m, count, seed));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

// ---- 1. one symbol, all seven timeframes, one thread ----
void evaluation_speed() {
  State state;
  state.symbol = "BTCUSDT";
  state.config = resolve_config(EngineParams{}, {});
  std::vector<std::vector<CandleEvent>> runs;
  const int total = 700;
  for (int16_t m : kMinutes) {
    runs.push_back(series("BTCUSDT", m, total, 3));
    // Only the first 600 candles seed the state; the last 100 of each series are fed to
    // evaluate_timeframe in the timed loop.
    state.seed(m, std::span(runs.back()).first(600));
  }
  const EngineParams params;
  const int rounds = 400;
  int evaluated = 0, with_entry = 0;
  const double c0 = cpu_seconds();
  const auto t0 = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (int i = 600; i < total; ++i)
      for (int tf = 0; tf < 7; ++tf) {
        const CandleEvent& e = runs[tf][i];
        const PrismSignal s = evaluate_timeframe(state, e.timeframe, e.open, e.high, e.low, e.close, e.volume,
                                                 e.time + int64_t(r) * 1'000'000'000, params);
        ++evaluated;
        with_entry += s.direction != 0;
      }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  // The per-core rate and the time per candle divide by CPU time, not wall time.
  const double cpu = cpu_seconds() - c0;
  std::printf("[1] evaluation, one symbol, 7 timeframes, one thread: %d candles in %.3f s -> %.0f candles/s per core "
              "(%.2f us each, %.0f%% with an entry)\n",
              evaluated, wall, evaluated / cpu, cpu / evaluated * 1e6, 100.0 * with_entry / evaluated);
}

// ---- 2. push -> publish through the engine ----
struct Sink {
  // The pusher reads this count with acquire ordering to bound how many candles are in flight.
  std::atomic<uint64_t> published{0};
  std::mutex mutex;
  std::vector<double> latencies_us;
  bool record = false;
};

void end_to_end(int symbols, int workers) {
  EngineParams p;
  p.workers = workers;
  Engine engine(p);
  const auto names = symbol_names(symbols);
  for (int i = 0; i < symbols; ++i) {
    engine.add_symbol(names[i]);
    seed_symbol(engine, names[i], uint32_t(i + 1), 300);
  }
  Sink sink;
  SubscriptionHandle sub = engine.subscribe({}, [&sink](const PrismSignal& s) {
    if (sink.record) {
      // Latency is the current time minus the signal's time, which the pusher stamped with
      // now_ns(), so both readings come from the same steady clock.
      const double us = (now_ns() - s.time) / 1000.0;
      std::lock_guard lock(sink.mutex);
      sink.latencies_us.push_back(us);
    }
    sink.published.fetch_add(1, std::memory_order_release);
  });
  engine.start();

  // Live candles per symbol, cycling through the timeframes.
  std::vector<std::vector<CandleEvent>> live(symbols);
  for (int i = 0; i < symbols; ++i) live[i] = series(names[i], 5, 400, uint32_t(i + 1));

  // Throughput: keep at most 1000 candles in flight so that no queue overflows.
  const uint64_t total = 120'000;
  uint64_t pushed = 0;
  const double c0 = cpu_seconds();
  const auto t0 = Clock::now();
  while (pushed < total) {
    // When 1000 candles are pushed but not yet published, the pusher yields instead of pushing.
    if (pushed - sink.published.load(std::memory_order_acquire) >= 1000) {
      std::this_thread::yield();
      continue;
    }
    const int sym = int(pushed % symbols);
    // Pushes go round-robin over the symbols; the round (pushed / symbols) picks the candle and
    // the timeframe. With 4 symbols, push 9 is symbol 1, round 2, candle 2, timeframe kMinutes[2]
    // = 15.
    CandleEvent e = live[sym][(pushed / symbols) % 400];
    e.timeframe = kMinutes[(pushed / symbols) % 7];
    e.time = now_ns();
    engine.push(e);
    ++pushed;
  }
  while (sink.published.load() < total) std::this_thread::yield();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpu_seconds() - c0;

  // Latency: bursts of one candle per symbol (a minute boundary), each awaited before the next.
  sink.record = true;
  // At least 20 bursts: 4 symbols give 1000, while 400 symbols give 4000/400 = 10, raised to 20.
  const int bursts = std::max(20, 4000 / symbols);
  for (int b = 0; b < bursts; ++b) {
    // A burst counts as done once `symbols` more signals are published, which holds only if each
    // push publishes exactly once.
    const uint64_t target = sink.published.load() + symbols;
    for (int i = 0; i < symbols; ++i) {
      CandleEvent e = live[i][(b * 7) % 400];
      e.timeframe = 1;
      e.time = now_ns();
      engine.push(e);
    }
    while (sink.published.load() < target) std::this_thread::yield();
    // The 2 ms pause lets the workers go idle, so each burst is measured from rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  engine.stop();
  std::vector<double> lat;
  {
    std::lock_guard lock(sink.mutex);
    lat = sink.latencies_us;
  }
  std::printf("[2] %3d symbols, %d workers: %8.0f candles/s push-to-publish (%.2f cores busy); "
              "burst latency p50 %7.1f us, p99 %7.1f us, max %7.1f us\n",
              symbols, workers, total / wall, cpu / wall, percentile(lat, 0.5), percentile(lat, 0.99),
              percentile(lat, 1.0));
  // The subscription is released only after the engine has stopped.
  sub.release();
}

// ---- 3. the whole USDT market live ----
void live_market_cost() {
  const int symbols = 400;
  EngineParams p;
  p.workers = 2;  // what the application runs with
  Engine engine(p);
  const auto names = symbol_names(symbols);
  for (int i = 0; i < symbols; ++i) {
    engine.add_symbol(names[i]);
    seed_symbol(engine, names[i], uint32_t(i + 1), 300);
  }
  std::atomic<uint64_t> published{0};
  SubscriptionHandle sub = engine.subscribe({}, [&](const PrismSignal&) { published.fetch_add(1); });
  engine.start();
  // The 200 ms wait lets start-up settle before the idle CPU is sampled.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // Idle: workers only wait for work.
  const double idle_seconds = 3.0;
  double c0 = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
  // CPU per second while the main thread only sleeps: what the waiting workers cost.
  const double idle_share = (cpu_seconds() - c0) / idle_seconds;

  // One minute boundary: every symbol closes a 1m candle, and on average the longer timeframes
  // add 1/5 + 1/15 + 1/30 + 1/60 + 1/240 + 1/1440 of a candle each.
  const double per_minute = symbols * (1 + 1.0 / 5 + 1.0 / 15 + 1.0 / 30 + 1.0 / 60 + 1.0 / 240 + 1.0 / 1440);
  std::vector<std::vector<CandleEvent>> live(symbols);
  for (int i = 0; i < symbols; ++i) live[i] = series(names[i], 1, 64, uint32_t(i + 1));
  const int boundaries = 30;
  // 400 · (1 + 0.2 + 0.0667 + 0.0333 + 0.0167 + 0.0042 + 0.0007) ≈ 528.6, so 529 candles per
  // boundary: 400 one-minute candles and 129 more.
  const int per_boundary = int(std::lround(per_minute));
  c0 = cpu_seconds();
  const auto t0 = Clock::now();
  for (int b = 0; b < boundaries; ++b) {
    const uint64_t target = published.load() + per_boundary;
    for (int k = 0; k < per_boundary; ++k) {
      CandleEvent e = live[k % symbols][b];
      // For k from 400 to 528, k / symbols is 1, so every extra candle gets kMinutes[2], the
      // 15-minute timeframe. Boundary b uses candle b of each 64-candle series.
      e.timeframe = k < symbols ? 1 : kMinutes[1 + (k / symbols) % 6];
      engine.push(e);
    }
    while (published.load() < target) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double busy_wall = std::chrono::duration<double>(Clock::now() - t0).count();
  // Subtracts the idle cost over the busy time, floored at zero, to keep only the extra CPU of the
  // bursts, then averages it per boundary.
  const double burst_cpu = std::max(0.0, (cpu_seconds() - c0) - idle_share * busy_wall) / boundaries;
  engine.stop();
  // A boundary comes once per 60 seconds, so its CPU divided by 60 is added to the idle share.
  const double live_share = idle_share + burst_cpu / 60.0;
  std::printf("[3] 400 symbols live, 2 workers: idle wait %.3f%% of a core, one minute's candles (%d) cost %.2f ms "
              "CPU -> %.3f%% of one core in all\n",
              idle_share * 100, per_boundary, burst_cpu * 1e3, live_share * 100);
  sub.release();
}

// ---- 4. seeding ----
void seeding() {
  const int symbols = 400, count = 600;
  const auto names = symbol_names(symbols);
  std::vector<std::vector<std::vector<CandleEvent>>> runs(symbols);
  for (int i = 0; i < symbols; ++i)
    for (int16_t m : kMinutes) runs[i].push_back(series(names[i], m, count, uint32_t(i + 1)));

  EngineParams p;
  p.workers = 2;
  Engine engine(p);
  auto t0 = Clock::now();
  for (const auto& n : names) engine.add_symbol(n);
  // Adding the symbols and seeding them are timed apart.
  const double add_s = std::chrono::duration<double>(Clock::now() - t0).count();
  t0 = Clock::now();
  for (int i = 0; i < symbols; ++i)
    for (int tf = 0; tf < 7; ++tf) engine.seed_history(names[i], kMinutes[tf], runs[i][tf]);
  const double seed_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const EngineStatus st = engine.status();
  int seeded = 0;
  // Counts the status rows whose status is 1, shown as the seeded count out of 400.
  for (const auto& row : st.rows) seeded += row.status == 1;
  std::printf("[4] seeding 400 symbols x 7 timeframes x 600 candles on one thread: %.3f s (%.0f candles/s), "
              "adding the symbols %.3f s; %d of 400 seeded; %.0f KiB per symbol\n",
              seed_s, symbols * 7.0 * count / seed_s, add_s, seeded, sizeof(SymbolSlot) / 1024.0);
}

}  // namespace

// Optional argument: one section to run ("eval", "e2e", "live" or "seed"); all by default.
int main(int argc, char** argv) {
  // Any other argument matches no section, so nothing runs but the header line.
  const std::string only = argc > 1 ? argv[1] : "";
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  std::printf("PRISM engine on %u hardware threads\n", std::thread::hardware_concurrency());
  if (wanted("eval")) evaluation_speed();
  // Nine runs: each symbol count with each worker count.
  if (wanted("e2e"))
    for (int symbols : {4, 50, 400})
      for (int workers : {1, 2, 8}) end_to_end(symbols, workers);
  if (wanted("live")) live_market_cost();
  if (wanted("seed")) seeding();
  return 0;
}
