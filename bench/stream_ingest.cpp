// Stream ingest against the local exchange in flood mode: messages per second the client thread
// sustains (tickers and one-minute klines of 100 symbols, the chart symbol's depth diffs of 500
// levels), latency from a push on the server to the state other threads see, and the client
// thread's CPU use; then the depth latency once the book has synced again with a snapshot
// answered at once and one answered 300 ms late.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/flood_exchange.h"
#include "exchange/binance_client.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
double thread_cpu_seconds(std::thread& t) {
  clockid_t id;
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0) return 0;
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

template <class Pred>
bool spin_until(Pred pred, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20us);
  }
  return false;
}
}  // namespace

int main() {
  FloodExchange flood;
  if (!flood.start()) return 1;
  ExchangeSim& sim = flood.exchange();

  auto client = std::make_unique<BinanceClient>();
  client->attach_prism(nullptr);
  std::vector<std::string> watch = FloodExchange::watch_list(*client);
  client->set_chart_market({FloodExchange::kChart, "1m", watch});
  std::string target = client->build_stream_target();
  std::printf("stream list: %zu watched symbols, %zu characters\n", watch.size(), target.size());

  // Set before the stream starts: pool workers read the callback.
  std::atomic<bool> measuring{false};
  std::mutex depth_lag_mutex;
  std::vector<double> depth_ms, depth_client_ms;
  client->on_depth_applied = [&](int64_t event_ms, int64_t read_ns) {
    if (event_ms <= 0 || !measuring) return;
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    auto steady = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    std::lock_guard lock(depth_lag_mutex);
    depth_ms.push_back(static_cast<double>(now) / 1000.0 - static_cast<double>(event_ms));
    depth_client_ms.push_back(static_cast<double>(steady - read_ns) / 1e6);
  };
  std::thread stream([&] { client->run(); });
  spin_until([&] { return client->stream_connections >= 1; }, 5000ms);
  client->set_ob_active(true);
  spin_until([&] { return client->book_version() > 0; }, 5000ms);

  sim.set_flood(true);
  std::this_thread::sleep_for(1s);  // warm up

  const auto window = 5s;
  uint64_t messages0 = client->stream_messages;
  uint64_t depth0 = client->depth_applied;
  double cpu0 = thread_cpu_seconds(stream);
  auto t0 = Clock::now();

  // Latency while the flood runs: a pinned ticker price pushed by the server until the client's
  // price shows it, and every flood depth diff from its event time to the moment it was applied.
  std::vector<double> ticker_ms;
  measuring = true;
  int sample = 0;
  while (Clock::now() - t0 < window) {
    ++sample;
    float price = 50000.0f + static_cast<float>(sample);
    auto sent = Clock::now();
    sim.push_ticker(FloodExchange::kChart, price);
    if (spin_until([&] { return client->current_price == price; }, 1000ms))
      ticker_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    std::this_thread::sleep_for(5ms);
  }
  measuring = false;

  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  uint64_t messages = client->stream_messages - messages0;
  uint64_t depth = client->depth_applied - depth0;
  double cpu = thread_cpu_seconds(stream) - cpu0;
  sim.set_flood(false);

  std::printf("messages: %.0f per second over %.1f s (%llu depth diffs applied, %.0f per second)\n",
              static_cast<double>(messages) / seconds, seconds, static_cast<unsigned long long>(depth),
              static_cast<double>(depth) / seconds);
  std::printf("client thread CPU: %.0f%% of one core\n", 100.0 * cpu / seconds);
  std::printf("ticker push -> visible price: p50 %.2f ms, p99 %.2f ms (%zu samples)\n", percentile(ticker_ms, 0.5),
              percentile(ticker_ms, 0.99), ticker_ms.size());
  {
    std::lock_guard lock(depth_lag_mutex);
    // Event times have millisecond resolution: each figure may read up to 1 ms high.
    std::printf("depth event -> applied:       p50 %.2f ms, p99 %.2f ms (%zu diffs)\n", percentile(depth_ms, 0.5),
                percentile(depth_ms, 0.99), depth_ms.size());
    std::printf("depth read -> applied (client share): p50 %.3f ms, p99 %.3f ms\n", percentile(depth_client_ms, 0.5),
                percentile(depth_client_ms, 0.99));
  }
  std::printf("stream reconnections: %llu, snapshot reloads: %llu\n",
              static_cast<unsigned long long>(client->stream_connections - 1),
              static_cast<unsigned long long>(client->depth_reloads.load()));

  // Book sync under the flood: the order book is hidden and shown again, which loads a fresh
  // snapshot while diffs keep coming; the exchange answers it `delay` late, as over a real
  // network. Once the book is in sequence again, every diff is timed from its event to its
  // application, as above.
  std::printf("\nbook sync while diffs flood in (figures measured once the book is in sequence):\n");
  std::printf("  snapshot delay | in sequence after | event -> applied p50 / p99 | client share p50 / p99 | reloads\n");
  sim.set_flood(true);
  for (int delay_ms : {0, 300}) {
    SimFault slow;
    slow.delay_ms = delay_ms;
    sim.set_fault("/api/v3/depth", slow);
    client->set_ob_active(false);
    std::this_thread::sleep_for(200ms);
    uint64_t reloads0 = client->depth_reloads;
    auto shown = Clock::now();
    client->set_ob_active(true);
    uint64_t applied0 = client->depth_applied;
    bool synced = spin_until([&] { return client->book_version() > 0 && client->depth_applied > applied0 + 20; }, 10000ms);
    double sync_ms = std::chrono::duration<double, std::milli>(Clock::now() - shown).count();
    {
      std::lock_guard lock(depth_lag_mutex);
      depth_ms.clear();
      depth_client_ms.clear();
    }
    measuring = true;
    std::this_thread::sleep_for(3s);
    measuring = false;
    std::lock_guard lock(depth_lag_mutex);
    std::printf("  %11d ms | %14.0f ms | %9.2f / %6.2f ms (%zu) | %9.3f / %6.3f ms    | %llu%s\n", delay_ms, sync_ms,
                percentile(depth_ms, 0.5), percentile(depth_ms, 0.99), depth_ms.size(), percentile(depth_client_ms, 0.5),
                percentile(depth_client_ms, 0.99), static_cast<unsigned long long>(client->depth_reloads - reloads0),
                synced ? "" : " (never in sequence)");
  }
  sim.set_flood(false);
  sim.clear_fault("/api/v3/depth");

  client->stop();
  stream.join();
  client.reset();
  return 0;
}
