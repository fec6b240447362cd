#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "candles.h"
#include "prism/engine.h"
#include "tests/support/wait_until.h"

using namespace Prism;
using namespace std::chrono_literals;
using prism_test::wavy_series;

namespace {

const int16_t kMinutes[7] = {1, 5, 15, 30, 60, 240, 1440};


// Records every published signal with the worker and thread that delivered it.
struct Collector {
  std::mutex mutex;
  std::vector<PrismSignal> signals;
  std::vector<int> workers;
  std::vector<std::thread::id> threads;

  SignalCallback callback() {
    return [this](const PrismSignal& s) {
      std::lock_guard lock(mutex);
      signals.push_back(s);
      workers.push_back(Engine::current_worker());
      threads.push_back(std::this_thread::get_id());
    };
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return signals.size();
  }
  std::vector<PrismSignal> of(const std::string& symbol) {
    std::lock_guard lock(mutex);
    std::vector<PrismSignal> out;
    for (const auto& s : signals)
      if (s.symbol == symbol) out.push_back(s);
    return out;
  }
};

EngineParams params_with_workers(int workers) {
  EngineParams p;
  p.workers = workers;
  return p;
}

CandleEvent live(const std::string& symbol, int16_t minutes, double close, int64_t time) {
  CandleEvent e;
  e.symbol = symbol;
  e.timeframe = minutes;
  e.open = close - 0.3;
  e.high = close + 0.4;
  e.low = close - 0.5;
  e.close = close;
  e.volume = 3;
  e.time = time;
  return e;
}

}  // namespace

TEST(Engine, Fnv1aKnownValues) {
  EXPECT_EQ(fnv1a32(""), 2166136261u);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
}

TEST(Engine, WorkerCountIsClamped) {
  const std::pair<int, int> table[] = {{0, 1}, {-3, 1}, {1, 1}, {2, 2}, {16, 16}, {40, 16}};
  for (auto [asked, started] : table) {
    Engine engine(params_with_workers(asked));
    EXPECT_FALSE(engine.shard_count());
    engine.start();
    EXPECT_EQ(engine.shard_count(), started) << asked;
    engine.stop();
  }
}

TEST(Engine, SymbolsSpreadOverWorkersByHash) {
  auto engine = Engine::create(params_with_workers(2));
  const std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT", "XRPUSDT", "ADAUSDT",
                                            "DOGEUSDT", "TRXUSDT", "LINKUSDT", "DOTUSDT", "LTCUSDT", "AVAXUSDT"};
  std::set<uint32_t> shards;
  for (const auto& s : symbols) {
    engine->add_symbol(s);
    shards.insert(fnv1a32(s) % 2);
  }
  ASSERT_EQ(shards.size(), 2u) << "the symbol list should cover both workers";
  Collector got;
  SubscriptionHandle sub = engine->subscribe({}, got.callback());
  engine->start();
  for (int i = 0; i < 3; ++i)
    for (const auto& s : symbols) engine->push(live(s, 5, 100 + i, 1'000 + i));
  ASSERT_TRUE(wait_until([&] { return got.size() == symbols.size() * 3; }));

  std::lock_guard lock(got.mutex);
  for (size_t i = 0; i < got.signals.size(); ++i) {
    const std::string& s = got.signals[i].symbol;
    EXPECT_EQ(got.workers[i], int(fnv1a32(s) % 2)) << s;
    EXPECT_EQ(engine->shard_of(s), int(fnv1a32(s) % 2));
    EXPECT_NE(got.threads[i], std::this_thread::get_id());
  }
  sub.release();
  Engine::destroy(std::move(engine));
}

TEST(Engine, OneWorkerTakesEverySymbol) {
  Engine engine(params_with_workers(1));
  Collector got;
  SubscriptionHandle sub = engine.subscribe({}, got.callback());
  for (const char* s : {"BTCUSDT", "ETHUSDT", "SOLUSDT"}) engine.add_symbol(s);
  engine.start();
  for (const char* s : {"BTCUSDT", "ETHUSDT", "SOLUSDT"}) engine.push(live(s, 1, 100, 60'000));
  ASSERT_TRUE(wait_until([&] { return got.size() == 3; }));
  std::lock_guard lock(got.mutex);
  for (int w : got.workers) EXPECT_EQ(w, 0);
  EXPECT_EQ(engine.shard_of("ETHUSDT"), 0);
}

TEST(Engine, SeededHistoryThenLiveCandlesPublishExpectedSignals) {
  Engine engine(params_with_workers(2));
  const std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT", "SOLUSDT"};
  std::map<std::string, State> reference;
  const EngineParams params = engine.params();
  for (size_t k = 0; k < symbols.size(); ++k) {
    const std::string& sym = symbols[k];
    engine.add_symbol(sym);
    State& ref = reference[sym];
    ref.symbol = sym;
    ref.config = resolve_config(params, {});
    for (int16_t m : kMinutes) {
      const auto run = wavy_series(sym, m, 320, uint32_t(k + 1));
      engine.seed_history(sym, m, run);
      ref.seed(m, run);
    }
  }
  EngineStatus before = engine.status();
  EXPECT_FALSE(before.running);
  EXPECT_EQ(before.warming, 3);
  EXPECT_EQ(before.live, 0);
  for (const SymbolStatus& row : before.rows) {
    EXPECT_EQ(row.status, 1) << row.symbol;
    for (bool r : row.ready) EXPECT_TRUE(r);
    EXPECT_EQ(row.bars_processed, 7 * 320);
    EXPECT_EQ(row.last_signal_time, 0);
  }

  Collector got;
  SubscriptionHandle sub = engine.subscribe({}, got.callback());
  engine.start();

  // Live candles continue the seeded series: 5m ones, with a 15m one after every third.
  std::map<std::string, std::vector<CandleEvent>> pushed;
  for (size_t k = 0; k < symbols.size(); ++k) {
    const std::string& sym = symbols[k];
    const auto five = wavy_series(sym, 5, 420, uint32_t(k + 1));
    const auto fifteen = wavy_series(sym, 15, 360, uint32_t(k + 1));
    for (int i = 0; i < 90; ++i) {
      pushed[sym].push_back(five[320 + i]);
      if (i % 3 == 2) pushed[sym].push_back(fifteen[320 + i / 3]);
    }
  }
  size_t total = 0;
  for (size_t i = 0; i < 120; ++i)
    for (const auto& sym : symbols)
      if (i < pushed[sym].size()) {
        engine.push(pushed[sym][i]);
        ++total;
      }
  ASSERT_TRUE(wait_until([&] { return got.size() == total; }));

  int with_entry = 0;
  for (const auto& sym : symbols) {
    State& ref = reference[sym];
    const auto published = got.of(sym);
    ASSERT_EQ(published.size(), pushed[sym].size());
    for (size_t i = 0; i < published.size(); ++i) {
      const CandleEvent& e = pushed[sym][i];
      const PrismSignal want =
          evaluate_timeframe(ref, e.timeframe, e.open, e.high, e.low, e.close, e.volume, e.time, params);
      const PrismSignal& have = published[i];
      SCOPED_TRACE(sym + " #" + std::to_string(i));
      EXPECT_EQ(have.time, want.time);
      EXPECT_EQ(have.timeframe, want.timeframe);
      EXPECT_EQ(have.direction, want.direction);
      EXPECT_EQ(have.entry_type, want.entry_type);
      EXPECT_DOUBLE_EQ(have.score, want.score);
      EXPECT_DOUBLE_EQ(have.stop_loss, want.stop_loss);
      EXPECT_EQ(have.passed, want.passed);
      EXPECT_EQ(have.bars, want.bars);
      for (int c = 0; c < 8; ++c) EXPECT_EQ(have.checks[c].reason, want.checks[c].reason);
      with_entry += want.direction != 0;
    }
    const SignalSnapshot snap = engine.get_signal(sym);
    EXPECT_EQ(snap.symbol, sym);
    EXPECT_EQ(snap.status, 2);
    EXPECT_EQ(snap.has_signal, ref.has_signal);
    EXPECT_EQ(snap.last_signal.time, ref.last_signal.time);
    EXPECT_DOUBLE_EQ(snap.score, ref.has_signal ? ref.last_signal.score : 0.0);
    EXPECT_EQ(snap.ranging, ref.regime.ranging);
    EXPECT_EQ(snap.bars_processed, ref.bars_processed);
    ASSERT_TRUE(engine.latest(sym));
    EXPECT_EQ(engine.latest(sym)->time, pushed[sym].back().time);
  }
  EXPECT_GT(with_entry, 0) << "the series should open entries";
  const EngineStatus after = engine.status();
  EXPECT_TRUE(after.running);
  EXPECT_EQ(after.live, 3);
  EXPECT_EQ(after.warming, 0);
}

TEST(Engine, FullQueueDropsAndReportsOncePerBurst) {
  Engine engine(params_with_workers(1));
  engine.add_symbol("BTCUSDT");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1024; ++i) engine.push(live("BTCUSDT", 1, 100 + (i % 7), int64_t(i) * 60'000));
  engine.push(live("BTCUSDT", 1, 100, 0));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(engine.dropped_candles(), 2u);
  EXPECT_NE(err.find("[PrismEngine] queue of BTCUSDT is full"), std::string::npos) << err;
  EXPECT_EQ(err.find("is full"), err.rfind("is full")) << err;

  Collector got;
  SubscriptionHandle sub = engine.subscribe({}, got.callback());
  engine.start();
  ASSERT_TRUE(wait_until([&] { return got.size() == 1023; }));
  {
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.signals.back().time, int64_t(1022) * 60'000);  // the oldest stay, the newest were dropped
  }
  testing::internal::CaptureStderr();
  engine.push(live("BTCUSDT", 1, 100, 2'000'000'000));
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("2 dropped"), std::string::npos) << err;
  ASSERT_TRUE(wait_until([&] { return got.size() == 1024; }));
  EXPECT_EQ(engine.get_signal("BTCUSDT").bars_processed, 1024);
}

TEST(Engine, IgnoredInputs) {
  Engine engine(params_with_workers(1));
  engine.add_symbol("BTCUSDT");
  Collector got;
  SubscriptionHandle sub = engine.subscribe({}, got.callback());
  engine.start();
  engine.push(live("NOPEUSDT", 5, 100, 1));  // never added
  CandleEvent open_candle = live("BTCUSDT", 5, 100, 2);
  open_candle.closed = false;
  engine.push(open_candle);
  engine.seed_history("NOPEUSDT", 5, std::vector<CandleEvent>{live("NOPEUSDT", 5, 1, 1)});
  engine.set_asset_config("NOPEUSDT", AssetConfig{});
  engine.remove_symbol("NOPEUSDT");
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(got.size(), 0u);
  EXPECT_EQ(engine.get_signal("BTCUSDT").bars_processed, 0);
  // A candle that is not closed is still history for seeding.
  engine.seed_history("BTCUSDT", 5, std::vector<CandleEvent>{open_candle});
  EXPECT_EQ(engine.get_signal("BTCUSDT").bars_processed, 1);
  EXPECT_EQ(engine.symbols(), std::vector<std::string>{"BTCUSDT"});
}

TEST(Engine, AtMostSixteenCandlesOfOneSymbolPerPass) {
  Engine engine(params_with_workers(1));
  engine.add_symbol("AAAUSDT");
  engine.add_symbol("BBBUSDT");
  for (int i = 0; i < 20; ++i) engine.push(live("AAAUSDT", 1, 100, i));
  engine.push(live("BBBUSDT", 1, 100, 0));
  Collector got;
  SubscriptionHandle sub = engine.subscribe({}, got.callback());
  engine.start();
  ASSERT_TRUE(wait_until([&] { return got.size() == 21; }));
  std::lock_guard lock(got.mutex);
  int a_before_b = 0;
  for (const auto& s : got.signals) {
    if (s.symbol == "BBBUSDT") break;
    ++a_before_b;
  }
  EXPECT_TRUE(a_before_b == 0 || a_before_b == 16) << a_before_b;
}

TEST(Engine, StopAndRestart) {
  Engine engine(params_with_workers(2));
  engine.add_symbol("BTCUSDT");
  Collector got;
  SubscriptionHandle sub = engine.subscribe({}, got.callback());
  engine.stop();  // not running: nothing
  engine.start();
  engine.start();  // running: nothing
  EXPECT_TRUE(engine.running());
  engine.push(live("BTCUSDT", 1, 100, 1));
  ASSERT_TRUE(wait_until([&] { return got.size() == 1; }));
  engine.stop();
  engine.stop();
  EXPECT_FALSE(engine.running());
  engine.push(live("BTCUSDT", 1, 101, 2));
  engine.push(live("BTCUSDT", 1, 102, 3));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(got.size(), 1u);  // queued, not evaluated

  EngineParams p = engine.params();
  p.workers = 5;
  engine.set_params(p);
  engine.start();
  EXPECT_EQ(engine.shard_count(), 5);
  ASSERT_TRUE(wait_until([&] { return got.size() == 3; }));
  std::lock_guard lock(got.mutex);
  EXPECT_EQ(got.signals[2].time, 3);
  EXPECT_EQ(got.workers[2], int(fnv1a32("BTCUSDT") % 5));
}

TEST(Engine, SnapshotsAndConfiguration) {
  Engine engine(params_with_workers(1));
  const SignalSnapshot none = engine.get_signal("BTCUSDT");
  EXPECT_EQ(none.symbol, "");
  EXPECT_EQ(none.last_signal.timeframe, 5);
  EXPECT_EQ(none.last_signal.threshold, 45.0);
  EXPECT_FALSE(none.has_signal);
  EXPECT_FALSE(none.ranging);

  AssetConfig custom;
  custom.thr_trend = 30;
  custom.ema_slow = 20;
  engine.add_symbol("BTCUSDT", custom);
  const SignalSnapshot fresh = engine.get_signal("BTCUSDT");
  EXPECT_EQ(fresh.symbol, "BTCUSDT");
  EXPECT_EQ(fresh.status, 0);
  EXPECT_TRUE(fresh.ranging);  // a new symbol starts RANGING
  EXPECT_EQ(fresh.score, 0);
  EXPECT_EQ(engine.symbol_config("BTCUSDT")->thr_trend, 30);

  // Adding again changes nothing; set_asset_config replaces the whole configuration.
  AssetConfig other;
  other.thr_trend = 60;
  engine.add_symbol("BTCUSDT", other);
  EXPECT_EQ(engine.symbol_config("BTCUSDT")->thr_trend, 30);
  engine.set_asset_config("BTCUSDT", other);
  EXPECT_EQ(engine.symbol_config("BTCUSDT")->thr_trend, 60);
  EXPECT_EQ(engine.symbol_config("BTCUSDT")->ema_slow, 50);

  // A bad value from the caller falls back to the default.
  AssetConfig broken;
  broken.ema_slow = 0;
  broken.k_atr = std::numeric_limits<double>::quiet_NaN();
  engine.set_asset_config("BTCUSDT", broken);
  EXPECT_EQ(engine.symbol_config("BTCUSDT")->ema_slow, 50);
  EXPECT_EQ(engine.symbol_config("BTCUSDT")->k_atr, 1.1);

  // The batch makes the symbol set equal to its own.
  engine.add_symbol("ETHUSDT");
  AssetConfig sol;
  sol.max_bars = 4;
  engine.apply_asset_configs({{"BTCUSDT", custom}, {"SOLUSDT", sol}});
  std::vector<std::string> names = engine.symbols();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BTCUSDT", "SOLUSDT"}));
  EXPECT_EQ(engine.symbol_config("BTCUSDT")->thr_trend, 30);
  EXPECT_EQ(engine.symbol_config("SOLUSDT")->max_bars, 4);
  EXPECT_FALSE(engine.symbol_config("ETHUSDT"));
}

TEST(Engine, ThrowingSubscriberDoesNotStopTheWorker) {
  Engine engine(params_with_workers(1));
  engine.add_symbol("BTCUSDT");
  SubscriptionHandle bad = engine.subscribe({}, [](const PrismSignal&) { throw std::logic_error("subscriber bug"); });
  Collector got;
  SubscriptionHandle good = engine.subscribe({}, got.callback());
  testing::internal::CaptureStderr();
  engine.start();
  for (int i = 0; i < 5; ++i) engine.push(live("BTCUSDT", 1, 100 + i, i));
  const bool all = wait_until([&] { return got.size() == 5; });
  engine.stop();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(all);
  EXPECT_EQ(err.find("subscriber bug"), err.rfind("subscriber bug")) << err;
  EXPECT_NE(err.find("subscriber bug"), std::string::npos) << err;
}

TEST(Engine, NoCallbackAfterUnsubscribeReturns) {
  Engine engine(params_with_workers(2));
  engine.add_symbol("BTCUSDT");
  engine.add_symbol("ETHUSDT");
  std::atomic<int> calls{0};
  std::atomic<bool> released{false};
  std::atomic<int> late{0};
  SubscriptionHandle sub = engine.subscribe({}, [&](const PrismSignal&) {
    calls.fetch_add(1);
    std::this_thread::sleep_for(2ms);
    if (released.load()) late.fetch_add(1);
  });
  engine.start();
  std::thread feeder([&] {
    for (int i = 0; i < 200; ++i) {
      engine.push(live("BTCUSDT", 1, 100 + i % 5, i));
      engine.push(live("ETHUSDT", 1, 50 + i % 3, i));
      std::this_thread::sleep_for(200us);
    }
  });
  ASSERT_TRUE(wait_until([&] { return calls.load() >= 3; }));
  sub.release();
  released.store(true);
  feeder.join();
  engine.stop();
  EXPECT_EQ(late.load(), 0);
}

TEST(Engine, RemovingSymbolsWhileTheyAreEvaluated) {
  Engine engine(params_with_workers(2));
  Collector got;
  SubscriptionHandle sub = engine.subscribe({}, got.callback());
  engine.start();
  for (int round = 0; round < 20; ++round) {
    engine.add_symbol("BTCUSDT");
    engine.add_symbol("ETHUSDT");
    for (int i = 0; i < 40; ++i) {
      engine.push(live("BTCUSDT", 5, 100 + i % 9, i));
      engine.push(live("ETHUSDT", 15, 50 + i % 4, i));
    }
    std::thread reader([&] {
      for (int i = 0; i < 20; ++i) {
        (void)engine.get_signal("BTCUSDT");
        (void)engine.status();
      }
    });
    engine.remove_symbol("BTCUSDT");
    engine.apply_asset_configs({});
    reader.join();
  }
  engine.stop();
  EXPECT_TRUE(engine.symbols().empty());
}
