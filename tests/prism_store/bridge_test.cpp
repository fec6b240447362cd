#include "market/timeframes.h"
#include "prism/prism_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform.h"
#include "temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kDay = 1797206400000;  // 00:00 UTC
constexpr int64_t kMin = 60000;


struct FetchCall {
  std::string symbol, interval;
  int64_t from, to;
  bool operator==(const FetchCall&) const = default;
};

void PrintTo(const FetchCall& call, std::ostream* out) {
  *out << call.symbol << " " << call.interval << " from " << call.from << " to " << call.to;
}

// A candle fetcher that records its calls and answers from a table (open times).
class FakeFetcher {
 public:
  std::function<std::vector<Candle>(const std::string&, const std::string&)> answer =
      [](const std::string&, const std::string&) { return std::vector<Candle>{}; };

  CandleFetcher fetcher() {
    return [this](const std::string& s, const std::string& i, int64_t from, int64_t to) {
      std::lock_guard lock(mutex_);
      calls_.push_back(FetchCall{s, i, from, to});
      return answer(s, i);
    };
  }
  std::vector<FetchCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<FetchCall> calls_;
};

// Period ends as times of day after kDay ("00:05 00:10 00:00+1d"): what a failure should read.
std::string clock_times(const std::vector<int64_t>& ends) {
  std::string out;
  for (int64_t t : ends) {
    const long long m = (t - kDay) / kMin;
    char text[40];
    std::snprintf(text, sizeof text, "%02lld:%02lld", m % 1440 / 60, m % 60);
    out += (out.empty() ? "" : " ") + std::string(text) + (m >= 1440 ? "+" + std::to_string(m / 1440) + "d" : "");
  }
  return out.empty() ? "none" : out;
}

std::vector<Candle> open_times(int64_t first, int64_t step, int count) {
  std::vector<Candle> out;
  for (int i = 0; i < count; ++i) out.push_back(Candle{first + i * step, 10, 11, 9, 10.5, 1});
  return out;
}

class BridgeTest : public testing::Test {
 protected:
  void SetUp() override { set_exe_dir_override(dir.path()); }
  void TearDown() override {
    bridge.stop();
    set_exe_dir_override("");
  }

  void load(std::vector<std::string> watch = {"BTCUSDT"}) {
    testing::internal::CaptureStdout();
    bridge.load(watch);
    notice = testing::internal::GetCapturedStdout();
  }
  // Minute m after midnight, stamped as the client does: open time + 59,999.
  void push_minute(const std::string& symbol, int64_t m) {
    bridge.push_candle(symbol, 10, 11, 9, 10.5, 1, kDay + m * kMin + 59999);
  }
  size_t stored(const std::string& symbol, int16_t tf) { return bridge.store().get_candles(symbol, tf, 1000).size(); }

  TempDir dir;
  PrismBridge bridge;
  std::string notice;
};

}  // namespace

TEST_F(BridgeTest, LoadNoticeGoesToStandardOutput) {
  load();
  EXPECT_EQ(notice, "[PrismBridge] prism.bin not found or invalid \xE2\x80\x94 will create fresh\n");
  EXPECT_EQ(bridge.store_path(), dir.file("prism.bin"));
  ASSERT_NE(bridge.engine(), nullptr);

  PrismStore seed;
  seed.merge("BTCUSDT", 5, open_times(5 * kMin, 5 * kMin, 3));
  ASSERT_TRUE(seed.save(dir.file("prism.bin")));
  PrismBridge again;
  testing::internal::CaptureStdout();
  again.load({"BTCUSDT"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(again.barman().barman_ring("BTCUSDT", 5), "UUU");  // seeded from the store
  again.stop();
}

// A load in the background: whatever comes right after it (the first save of start_io, a
// backfill, reads of the store and BARMAN) sees the whole file, and the file is never written
// before it was read. The file is large enough that its load is still running when they come.
TEST_F(BridgeTest, BackgroundLoadCompletesBeforeTheStoreIsUsedOrSaved) {
  PrismStore seed;
  for (int s = 0; s < 60; ++s)
    for (int16_t tf : kTimeframeMinutes)
      seed.merge("SYM" + std::to_string(s) + "USDT", tf, open_times(tf * kMin, tf * kMin, 600));
  ASSERT_TRUE(seed.save(dir.file("prism.bin")));

  auto whole_file = [&] {
    PrismStore saved;
    return saved.load(dir.file("prism.bin")) && saved.symbols().size() == 60u &&
           saved.get_candles("SYM59USDT", 1440, 1000).size() == 600u;
  };
  struct Case {
    const char* name;
    std::function<void(PrismBridge&)> first_use;
  };
  const std::vector<Case> cases = {
      {"start_io saves at once",
       [&](PrismBridge& b) {
         b.start_io({});
         EXPECT_TRUE(whole_file());
       }},
      {"backfill", [](PrismBridge& b) {
         b.backfill("SYM0USDT", {});
         EXPECT_EQ(b.barman().barman_ring("SYM59USDT", 5), std::string(kBarmanRingSize, 'U'));
       }},
      {"store read", [](PrismBridge& b) { EXPECT_EQ(b.store().symbols().size(), 60u); }},
      {"stop right away", [](PrismBridge&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrismBridge background;
    background.load_in_background({"SYM0USDT"});
    ASSERT_NE(background.engine(), nullptr);  // the engine is there before the file is read
    c.first_use(background);
    background.stop();
    EXPECT_EQ(background.store().get_candles("SYM59USDT", 1440, 1000).size(), 600u);
    EXPECT_EQ(background.barman().barman_ring("SYM59USDT", 5), std::string(kBarmanRingSize, 'U'));
    EXPECT_TRUE(whole_file());
  }
}

TEST_F(BridgeTest, PushesBeforeTheIoThreadAreDropped) {
  load();
  for (int64_t m = 0; m < 5; ++m) push_minute("BTCUSDT", m);
  bridge.start_io({});
  EXPECT_TRUE(bridge.running());
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(stored("BTCUSDT", 1), 0u);
  for (const TimeframeBucket& b : bridge.buckets("BTCUSDT")) EXPECT_FALSE(b.active);

  // After start_io a candle is folded in within one wait (the bound stretches under a sanitizer).
  push_minute("BTCUSDT", 5);
  EXPECT_TRUE(wait_until([&] { return stored("BTCUSDT", 1) == 1; }, 1500ms));
  EXPECT_EQ(bridge.store().last_time("BTCUSDT", 1), kDay + 6 * kMin);
  EXPECT_TRUE(bridge.buckets("BTCUSDT")[1].active);
}

TEST_F(BridgeTest, AggregatedCandlesReachStoreAndBarman) {
  load({"BTCUSDT", "ETHUSDT"});
  bridge.start_io({});
  for (int64_t m = 0; m < 15; ++m) push_minute("BTCUSDT", m);
  push_minute("XRPUSDT", 0);  // never loaded or added: ignored
  ASSERT_TRUE(wait_until([&] { return stored("BTCUSDT", 15) == 1; }));
  EXPECT_EQ(stored("BTCUSDT", 1), 15u);
  EXPECT_EQ(stored("BTCUSDT", 5), 3u);
  EXPECT_EQ(bridge.store().last_time("BTCUSDT", 15), kDay + 15 * kMin);
  EXPECT_EQ(stored("XRPUSDT", 1), 0u);
  EXPECT_EQ(stored("ETHUSDT", 1), 0u);
  EXPECT_EQ(bridge.barman().barman_ring("BTCUSDT", 5), "UUU");
  std::vector<BarmanEvent> events = bridge.barman().take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().timeframe, 15);
}

TEST_F(BridgeTest, StopDrainsAndSavesEverything) {
  load();
  bridge.start_io({});
  for (int64_t m = 0; m < 30; ++m) push_minute("BTCUSDT", m);
  bridge.stop();
  EXPECT_FALSE(bridge.running());
  PrismStore saved;
  ASSERT_TRUE(saved.load(dir.file("prism.bin")));
  EXPECT_EQ(saved.get_candles("BTCUSDT", 1, 1000).size(), 30u);
  EXPECT_EQ(saved.get_candles("BTCUSDT", 30, 1000).size(), 1u);

  // After stop pushes are dropped; stopping again is harmless; a new start runs again.
  push_minute("BTCUSDT", 30);
  bridge.stop();
  EXPECT_EQ(stored("BTCUSDT", 1), 30u);
  bridge.start_io({});
  push_minute("BTCUSDT", 31);
  EXPECT_TRUE(wait_until([&] { return stored("BTCUSDT", 1) == 31; }));
}

TEST_F(BridgeTest, SavesAtMostOnceAMinute) {
  std::atomic<int64_t> now{1'000'000'000'000};
  std::atomic<int> reads{0};
  bridge.set_clock([&] {
    ++reads;
    return now.load();
  });
  // Each pass of the thread reads the clock, then saves if a save is due: two more reads mean a
  // whole pass ran with the clock as set (waited for, not slept for: a loaded machine may be slow
  // to get there).
  auto two_more_passes = [&] {
    const int seen = reads;
    ASSERT_TRUE(wait_until([&] { return reads >= seen + 2; }));
  };
  load();
  bridge.start_io({});
  ASSERT_TRUE(wait_until([&] { return reads > 0; }));  // the thread took its starting time
  const std::string file = dir.file("prism.bin");
  ASSERT_TRUE(file_exists(file));  // start_io saves once
  ASSERT_TRUE(remove_file(file));

  now += 30'000;
  push_minute("BTCUSDT", 0);
  ASSERT_TRUE(wait_until([&] { return stored("BTCUSDT", 1) == 1; }));
  two_more_passes();
  EXPECT_FALSE(file_exists(file));

  now += 29'999;  // exactly 59,999 ms after the start: not yet
  two_more_passes();
  EXPECT_FALSE(file_exists(file));

  now += 1;
  EXPECT_TRUE(wait_until([&] { return file_exists(file); }));
  PrismStore saved;
  ASSERT_TRUE(saved.load(file));
  EXPECT_EQ(saved.get_candles("BTCUSDT", 1, 10).size(), 1u);

  ASSERT_TRUE(remove_file(file));
  now += 59'000;
  two_more_passes();
  EXPECT_FALSE(file_exists(file));
  bridge.stop();
  EXPECT_TRUE(file_exists(file));
}

TEST_F(BridgeTest, BackfillStampsPeriodEndsAndFetchesFromTheNewestStored) {
  bridge.set_clock([] { return kDay + 1440 * kMin; });  // the stored 5m series is within one request of now
  load();
  // A 5m series as deep as a fresh start's page, ending at last5: asked again from its newest.
  const int64_t last5 = kDay + 100 * 5 * kMin;
  std::vector<Candle> series5 = open_times(last5 - 499 * 5 * kMin, 5 * kMin, 500);
  bridge.store().merge("BTCUSDT", 5, series5);
  ASSERT_EQ(bridge.store().last_time("BTCUSDT", 5), last5);
  // A lone minute far older than the store keeps: the whole kept window is asked for, so that
  // no hole stays after it.
  bridge.store().merge("BTCUSDT", 1, {Candle{30'000, 1, 1, 1, 1, 1}});
  const int64_t window_1m = kDay + 1440 * kMin - 600 * kMin;

  FakeFetcher fake;
  fake.answer = [](const std::string&, const std::string& interval) {
    const int64_t len = interval_seconds(interval) * 1000;
    return open_times(kDay + 200 * len, len, 2);
  };
  bridge.backfill("BTCUSDT", fake.fetcher());

  const std::vector<FetchCall> want = {
      {"BTCUSDT", "1m", window_1m, 0},  {"BTCUSDT", "5m", last5 - 5 * kMin, 0}, {"BTCUSDT", "15m", 0, 0},
      {"BTCUSDT", "30m", 0, 0},         {"BTCUSDT", "1h", 0, 0},                {"BTCUSDT", "4h", 0, 0},
      {"BTCUSDT", "1d", 0, 0},
  };
  EXPECT_EQ(fake.calls(), want);
  for (size_t i = 0; i < 7; ++i) {
    const int64_t len = int64_t{kTimeframeMinutes[i]} * kMin;
    auto got = bridge.store().get_candles("BTCUSDT", kTimeframeMinutes[i], 10);
    ASSERT_GE(got.size(), 2u) << kTimeframeLabels[i];
    EXPECT_EQ(got[got.size() - 2].time, kDay + 201 * len) << kTimeframeLabels[i];  // open + length
    EXPECT_EQ(got.back().time, kDay + 202 * len) << kTimeframeLabels[i];
  }
  EXPECT_EQ(bridge.barman().barman_ring("BTCUSDT", 60), "UU");  // reseeded after the backfill

  // A fetch that returns nothing keeps what is stored; no fetcher fetches nothing.
  FakeFetcher empty;
  bridge.backfill("BTCUSDT", empty.fetcher());
  EXPECT_EQ(empty.calls().size(), 7u);
  EXPECT_EQ(bridge.store().last_time("BTCUSDT", 60), kDay + 202 * 60 * kMin);
  bridge.backfill("BTCUSDT", {});
  EXPECT_EQ(bridge.store().last_time("BTCUSDT", 60), kDay + 202 * 60 * kMin);
}

TEST_F(BridgeTest, AddSymbolsBackfillsOnlyNewSymbolsOnTheIoThread) {
  bridge.add_symbols({"SOLUSDT"});  // before load: nothing
  load({"BTCUSDT"});
  FakeFetcher first, second;
  bridge.start_io(first.fetcher());
  bridge.start_io(second.fetcher());  // a second call only replaces the fetcher

  bridge.start_io(second.fetcher());
  push_minute("BTCUSDT", 0);
  push_minute("BTCUSDT", 1);
  ASSERT_TRUE(wait_until([&] { return stored("BTCUSDT", 1) == 2; }));
  const TimeframeBucket before = bridge.buckets("BTCUSDT")[1];
  ASSERT_TRUE(before.active);

  bridge.add_symbols({"BTCUSDT", "SOLUSDT"});
  EXPECT_TRUE(bridge.buckets("BTCUSDT")[1].active);  // kept, not reset
  EXPECT_EQ(bridge.buckets("BTCUSDT")[1].count, before.count);
  ASSERT_TRUE(wait_until([&] { return second.calls().size() == 7; }));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(second.calls().size(), 7u);  // SOLUSDT only, once
  for (const FetchCall& c : second.calls()) EXPECT_EQ(c.symbol, "SOLUSDT");
  EXPECT_TRUE(first.calls().empty());

  push_minute("SOLUSDT", 0);
  EXPECT_TRUE(wait_until([&] { return stored("SOLUSDT", 1) == 1; }));
}

TEST_F(BridgeTest, StoredSeriesFeedTheEngine) {
  load({"BTCUSDT", "ETHUSDT"});
  Prism::Engine& engine = *bridge.engine();
  bridge.store().merge("BTCUSDT", 5, open_times(5 * kMin, 5 * kMin, 600));
  bridge.store().merge("ETHUSDT", 5, open_times(5 * kMin, 5 * kMin, 25));
  engine.stop();  // pushed candles wait in the engine's queue
  bridge.backfill("BTCUSDT", {});
  bridge.backfill("ETHUSDT", {});
  EXPECT_EQ(engine.get_signal("BTCUSDT").bars_processed, 570);  // seeded as history
  EXPECT_EQ(engine.get_signal("ETHUSDT").bars_processed, 0);    // all 25 pushed
  engine.start();
  EXPECT_TRUE(wait_until([&] { return engine.get_signal("BTCUSDT").bars_processed == 600; }));
  EXPECT_TRUE(wait_until([&] { return engine.get_signal("ETHUSDT").bars_processed == 25; }));
}

// A stored period that has not ended yet (a hand-edited prism.bin, a clock set back) is not taken
// for one the engine has had: the live candles after the back-fill still reach it, once each.
TEST_F(BridgeTest, StoredCandleAheadOfTheClockHoldsBackNoLiveCandle) {
  bridge.set_clock([] { return kDay + 10 * kMin; });
  load();
  std::mutex mutex;
  std::map<int16_t, std::vector<int64_t>> handed;  // period ends handed to the engine, per timeframe
  bridge.emitted_hook = [&](const std::string&, int16_t minutes, const Candle& c) {
    std::lock_guard lock(mutex);
    handed[minutes].push_back(c.time);
  };
  bridge.store().merge("BTCUSDT", 5, {Candle{kDay + 5 * kMin, 10, 11, 9, 10.5, 1}, Candle{kDay + 1440 * kMin, 10, 11, 9, 10.5, 1}});
  bridge.backfill("BTCUSDT", {});
  bridge.start_io({});
  for (int64_t m = 5; m < 10; ++m) push_minute("BTCUSDT", m);
  const std::vector<int64_t> want = {kDay + 5 * kMin, kDay + 10 * kMin};
  const bool reached = wait_until([&] {
    std::lock_guard lock(mutex);
    return handed[5] == want;
  });
  std::lock_guard lock(mutex);
  std::string seen;
  for (const auto& [minutes, ends] : handed) seen += std::string("\n  ") + timeframe_label(minutes) + ": " + clock_times(ends);
  EXPECT_TRUE(reached) << "5m ends wanted: " << clock_times(want) << "\nhanded to the engine:" << seen;
}

// The newest candles of each timeframe are evaluated before the next timeframe is seeded, so
// the backfill's signals never depend on how fast the engine's workers are. A subscriber that
// takes its time stands in for a loaded machine.
TEST_F(BridgeTest, BackfillWaitsForEachTimeframesEvaluations) {
  bridge.set_clock([] { return kDay + 200 * 1440 * kMin; });  // after the newest day stored below
  load();
  Prism::Engine& engine = *bridge.engine();
  for (int16_t tf : {1, 5, 15, 30, 60, 240, 1440})
    bridge.store().merge("BTCUSDT", tf, open_times(kDay, int64_t{tf} * kMin, 100));
  std::atomic<int> published{0};
  auto subscription = engine.subscribe({}, [&](const Prism::PrismSignal&) {
    std::this_thread::sleep_for(3ms);
    ++published;
  });
  bridge.backfill("BTCUSDT", {});
  // 7 timeframes of 100 candles: 70 seeded as history and 30 pushed each.
  EXPECT_EQ(engine.get_signal("BTCUSDT").bars_processed, 700);
  const int at_return = published.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(published.load(), at_return);  // nothing was still on its way
}

TEST_F(BridgeTest, WaitingForEvaluationsEndsWhenTheEngineStops) {
  load();
  Prism::Engine& engine = *bridge.engine();
  EXPECT_TRUE(engine.wait_evaluated("BTCUSDT"));  // nothing pushed
  EXPECT_FALSE(engine.wait_evaluated("XRPUSDT"));  // not in the engine
  engine.stop();
  engine.push(Prism::CandleEvent{"BTCUSDT", 1, 10, 11, 9, 10.5, 1, kDay + kMin, true});
  EXPECT_FALSE(engine.wait_evaluated("BTCUSDT"));
}

// A symbol's back-fill runs on a thread of the client's (a symbol added to the stream) when its first
// live minute comes: the engine is handed the history first and the live minute after it, rather
// than the live minute alone and the history dropped as older.
TEST_F(BridgeTest, LiveMinuteDuringTheSymbolsBackfillWaitsForItsHistory) {
  bridge.set_clock([] { return kDay + 200 * kMin + 30'000; });
  load({"BTCUSDT", "SOLUSDT"});
  std::mutex mutex;
  std::vector<int64_t> handed;  // SOLUSDT 1m period ends handed to the engine
  bridge.emitted_hook = [&](const std::string& symbol, int16_t minutes, const Candle& c) {
    std::lock_guard lock(mutex);
    if (symbol == "SOLUSDT" && minutes == 1) handed.push_back(c.time);
  };
  std::promise<void> asked, answer;
  std::shared_future<void> answered = answer.get_future().share();
  FakeFetcher fake;
  fake.answer = [&](const std::string&, const std::string& interval) {
    if (interval != "1m") return std::vector<Candle>{};
    asked.set_value();
    answered.wait();
    return open_times(kDay + 99 * kMin, kMin, 101);  // minutes 99 ... 199
  };
  bridge.start_io({});
  std::thread backfilling([&] { bridge.backfill("SOLUSDT", fake.fetcher()); });
  asked.get_future().wait();
  push_minute("SOLUSDT", 200);  // live, while the history is on its way
  push_minute("BTCUSDT", 200);  // stored once the I/O thread has taken the minute before it
  ASSERT_TRUE(wait_until([&] { return bridge.store().last_time("BTCUSDT", 1) == kDay + 201 * kMin; }));
  answer.set_value();
  backfilling.join();

  std::vector<int64_t> want;
  for (int64_t m = 100; m <= 201; ++m) want.push_back(kDay + m * kMin);
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return handed.size() >= want.size();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(handed, want) << handed.size() << " handed, the first ending "
                          << (handed.empty() ? 0 : (handed.front() - kDay) / kMin) << " minutes after midnight";
}

// The live minutes held while a back-fill runs are handed on as soon as it ends, not at the I/O
// thread's next pass (lengthened here to an hour): also when the back-fill's fetch throws.
TEST_F(BridgeTest, MinutesHeldDuringABackfillAreHandedOnWhenItEnds) {
  struct Case {
    const char* name;
    bool fetch_throws;
  } cases[] = {{"the back-fill ends", false}, {"the back-fill's fetch throws", true}};
  bridge.set_clock([] { return kDay + 200 * kMin + 30'000; });
  load({"SOLUSDT"});
  std::mutex mutex;
  std::vector<int64_t> handed;  // SOLUSDT 1m period ends handed to the engine
  bridge.emitted_hook = [&](const std::string&, int16_t minutes, const Candle& c) {
    std::lock_guard lock(mutex);
    if (minutes == 1) handed.push_back(c.time);
  };
  bridge.io_wait = std::chrono::hours(1);
  bridge.start_io({});
  int64_t live = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> asked, answer;
    std::shared_future<void> answered = answer.get_future().share();
    FakeFetcher fake;
    fake.answer = [&](const std::string&, const std::string& interval) {
      if (interval != "1m") return std::vector<Candle>{};
      asked.set_value();
      answered.wait();
      if (c.fetch_throws) throw std::runtime_error("no candles");
      return std::vector<Candle>{};
    };
    std::thread backfilling([&] {
      try {
        bridge.backfill("SOLUSDT", fake.fetcher());
      } catch (const std::runtime_error&) {
      }
    });
    asked.get_future().wait();
    push_minute("SOLUSDT", live);  // held while the history is on its way
    answer.set_value();
    backfilling.join();
    const int64_t end = kDay + (live + 1) * kMin;
    EXPECT_TRUE(wait_until([&] {
      std::lock_guard lock(mutex);
      return std::find(handed.begin(), handed.end(), end) != handed.end();
    })) << "the minute ending " << clock_times({end}) << " was not handed on";
    ++live;
  }
}

// A live period that reached the store by another way before it closed on the stream (a chart's
// page), with a stored period between it and the newest the engine has: each is handed once.
TEST_F(BridgeTest, LivePeriodAlreadyStoredIsHandedOnce) {
  load();
  std::mutex mutex;
  std::vector<int64_t> handed;  // 1m period ends handed to the engine
  bridge.emitted_hook = [&](const std::string&, int16_t minutes, const Candle& c) {
    std::lock_guard lock(mutex);
    if (minutes == 1) handed.push_back(c.time);
  };
  bridge.start_io({});
  push_minute("BTCUSDT", 100);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return !handed.empty();
  }));
  bridge.store().merge("BTCUSDT", 1, {Candle{kDay + 102 * kMin, 10, 11, 9, 10.5, 1}, Candle{kDay + 103 * kMin, 10, 11, 9, 10.5, 1}});
  push_minute("BTCUSDT", 102);
  push_minute("BTCUSDT", 103);  // once it is handed, the one before it has been handed in full
  const std::vector<int64_t> want = {kDay + 101 * kMin, kDay + 102 * kMin, kDay + 103 * kMin, kDay + 104 * kMin};
  wait_until([&] {
    std::lock_guard lock(mutex);
    return handed.size() >= want.size() && handed.back() == want.back();
  });
  std::lock_guard lock(mutex);
  EXPECT_EQ(clock_times(handed), clock_times(want));
}
