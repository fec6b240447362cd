// What the signal engines' store keeps and the engines are handed is the market's own candle of
// each period, checked against the local exchange's candles: for a run that begins in the middle
// of its periods, for minutes the run missed, and for the minute that closes between start-up's
// back-fill and the stream's first connection.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "market/timeframes.h"
#include "prism/prism_bridge.h"
#include "tests/exchange/sim_fixture.h"

using namespace std::chrono_literals;

namespace {

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 60 * kMin;

// The startTime of a klines request's target; 0 without one.
int64_t start_time_of(const std::string& target) {
  const size_t at = target.find("startTime=");
  return at == std::string::npos ? 0 : std::stoll(target.substr(at + 10));
}

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Prices as the exchange's replies carry them (decimal text): equal to within the last digit;
// volumes added up from minutes to within rounding.
::testing::AssertionResult same_candle(const Candle& got, const Candle& want) {
  auto near = [](double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(b)); };
  if (got.time == want.time && near(got.open, want.open, 1e-9) && near(got.high, want.high, 1e-9) &&
      near(got.low, want.low, 1e-9) && near(got.close, want.close, 1e-9) && near(got.volume, want.volume, 1e-6))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ending " << got.time << ": got o " << got.open << " h " << got.high << " l "
                                       << got.low << " c " << got.close << " v " << got.volume << ", the exchange's o "
                                       << want.open << " h " << want.high << " l " << want.low << " c " << want.close
                                       << " v " << want.volume;
}

// Every candle the bridge handed to the engine and BARMAN, per timeframe.
class EmittedCandles {
 public:
  void watch(PrismBridge& bridge) {
    bridge.emitted_hook = [this](const std::string& symbol, int16_t minutes, const Candle& c) {
      std::lock_guard lock(mutex_);
      by_timeframe_[symbol + ":" + std::to_string(minutes)].push_back(c);
    };
  }
  std::vector<Candle> of(const std::string& symbol, int16_t minutes) {
    std::lock_guard lock(mutex_);
    return by_timeframe_[symbol + ":" + std::to_string(minutes)];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Candle>> by_timeframe_;
};

class PrismCandlesTest : public SimTest {
 protected:
  // The exchange's own candle of a period, stamped with its end as the store keeps it.
  Candle exchange_candle(const std::string& symbol, int16_t minutes, int64_t end) {
    Candle c = sim->candle_at(symbol, timeframe_label(minutes), end - minutes * kMin);
    c.time = end;
    return c;
  }

  // Each stored candle of `symbol` in the timeframe whose period ends in [from_end, to_end].
  std::vector<Candle> stored(PrismBridge& bridge, const std::string& symbol, int16_t minutes, int64_t from_end,
                             int64_t to_end) {
    std::vector<Candle> out;
    for (const Candle& c : bridge.store().get_candles(symbol, minutes, 1000))
      if (c.time >= from_end && c.time <= to_end) out.push_back(c);
    return out;
  }

  uint64_t klines_requests(const std::string& interval) {
    uint64_t n = 0;
    for (const SimRequest& r : sim->request_log())
      if (r.path == "/api/v3/klines" && r.target.find("interval=" + interval + "&") != std::string::npos) ++n;
    return n;
  }

  // A prism.bin as a run left it at `left`: each symbol's newest 300 periods of every timeframe
  // closed by then, the exchange's own candles.
  void write_prism_bin_left_at(const std::string& path, const std::vector<std::string>& symbols, int64_t left) {
    PrismStore file;
    for (const std::string& sym : symbols)
      for (int16_t minutes : kTimeframeMinutes) {
        const int64_t length = minutes * kMin;
        std::vector<Candle> series;
        for (int64_t end = left / length * length - 299 * length; end <= left; end += length)
          series.push_back(exchange_candle(sym, minutes, end));
        file.merge(sym, minutes, series);
      }
    ASSERT_TRUE(file.save(path));
  }

  // Every stored series of the symbols reaches the period that had closed at `at`, has no hole
  // and holds the exchange's own candles.
  void expect_stored_series_whole(PrismBridge& bridge, const std::vector<std::string>& symbols, int64_t at) {
    for (const std::string& sym : symbols)
      for (int16_t minutes : kTimeframeMinutes) {
        SCOPED_TRACE(sym + " " + timeframe_label(minutes));
        const int64_t length = minutes * kMin;
        const std::vector<Candle> series = bridge.store().get_candles(sym, minutes, 1000);
        ASSERT_FALSE(series.empty());
        EXPECT_GE(series.back().time, at / length * length) << "the series ends short of the newest closed period";
        for (size_t i = 0; i < series.size(); ++i) {
          if (i > 0) {
            EXPECT_EQ(series[i].time - series[i - 1].time, length) << "a hole before " << series[i].time;
          }
          EXPECT_TRUE(same_candle(series[i], exchange_candle(sym, minutes, series[i].time)));
        }
      }
  }

  // What the engine was handed of each symbol's timeframes: every period once, in time order, and
  // no gap that the store does not have: every stored period up to the newest handed was handed.
  void expect_each_period_once_in_order(EmittedCandles& handed, PrismBridge& bridge,
                                        const std::vector<std::string>& symbols) {
    for (const std::string& sym : symbols)
      for (int16_t minutes : kTimeframeMinutes) {
        SCOPED_TRACE(sym + " " + timeframe_label(minutes));
        const std::vector<Candle> got = handed.of(sym, minutes);
        size_t again = 0;  // of a period at or before the newest one handed before it
        int64_t newest = 0;
        std::set<int64_t> ends;
        for (const Candle& c : got) {
          again += c.time <= newest ? 1 : 0;
          newest = std::max(newest, c.time);
          ends.insert(c.time);
        }
        EXPECT_EQ(again, 0u) << "of " << got.size() << " candles handed to the engine, this many were of a period already handed";
        // Stored between the oldest and the newest handed, never handed. A back-fill may store
        // periods older than any the engine has; they can't be handed after newer ones.
        const int64_t oldest = got.empty() ? 0 : *ends.begin();
        std::vector<int64_t> skipped;
        for (const Candle& c : bridge.store().get_candles(sym, minutes, 1000))
          if (c.time >= oldest && c.time <= newest && !ends.count(c.time)) skipped.push_back(c.time);
        EXPECT_TRUE(skipped.empty()) << skipped.size() << " stored periods were never handed to the engine, the first ending "
                                     << (skipped.empty() ? 0 : skipped.front()) << "; " << got.size()
                                     << " were handed, the first ending " << (got.empty() ? 0 : got.front().time)
                                     << ", the newest " << newest;
      }
  }

  // Loads a row's own bridge (its notice of a fresh prism.bin kept off the output) and watches
  // what it hands to the engine.
  void load_watched(PrismBridge& run, EmittedCandles& handed, const std::vector<std::string>& symbols) {
    testing::internal::CaptureStdout();
    run.load(symbols);
    testing::internal::GetCapturedStdout();
    handed.watch(run);
  }

  // A new client on `run`, its chart on `chart` at `interval`, watching `watch`.
  void attach_new_client(PrismBridge& run, const std::string& chart, const std::string& interval,
                         const std::vector<std::string>& watch) {
    make_client();
    client->attach_prism(&run);
    auto lock = client->test_lock_candles();
    client->symbol = chart;
    client->interval = interval;
    client->watchlist = watch;
  }

  // A new client on `run` streaming `sym` alone (no watch list), the bridge's thread fetching
  // through it; returns once the stream's connection is open.
  void stream_into(PrismBridge& run, const std::string& sym) {
    attach_new_client(run, sym, "1h", {});
    run.start_io(client->candle_fetcher());
    start_stream();
    ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 1 && sim->stream_connections() >= 1; }));
  }

  // Every stored series of the symbols, as the store holds them now.
  using StoredSeries = std::map<std::string, std::vector<Candle>>;
  StoredSeries stored_now(PrismBridge& bridge, const std::vector<std::string>& symbols) {
    StoredSeries out;
    for (const std::string& sym : symbols)
      for (int16_t minutes : kTimeframeMinutes)
        out[sym + " " + timeframe_label(minutes)] = bridge.store().get_candles(sym, minutes, 1000);
    return out;
  }

  // The engine was handed every period the store held after a back-fill (`fed`, taken then).
  void expect_handed_all_of(EmittedCandles& handed, const StoredSeries& fed) {
    for (const auto& [series, candles] : fed) {
      const std::string sym = series.substr(0, series.find(' '));
      const int16_t minutes = timeframe_minutes(series.substr(series.find(' ') + 1));
      std::set<int64_t> ends;
      for (const Candle& c : handed.of(sym, minutes)) ends.insert(c.time);
      size_t missed = 0;
      for (const Candle& c : candles) missed += ends.count(c.time) ? 0 : 1;
      EXPECT_EQ(missed, 0u) << series << ": of the " << candles.size()
                            << " periods stored by the back-fill, this many were not handed to the engine";
    }
  }

  EmittedCandles emitted;  // the fixture's bridge adds to it until TearDown stops it
};

}  // namespace

// A run starts at xx:47, in the middle of a 5m, a 15m, a 30m and an hour's period, and goes on
// past the hour to xx:10 (minutes of two hours ago, so every period has long closed). The
// periods its first buckets began in the middle of, or that it missed minutes of, are completed
// from the stored minutes or taken from the exchange; one that neither can give is left out.
TEST_F(PrismCandlesTest, RunStartedMidPeriodStoresAndEmitsOnlyTheExchangesWholeCandles) {
  const std::string sym = "BTCUSDT";
  const int64_t hour = wall_ms() / kHour * kHour - 2 * kHour;
  const int64_t first = hour - 13 * kMin, last = hour + 9 * kMin;  // open times of the run's minutes
  struct Case {
    const char* name;
    bool stored_before;          // the back-fill stored the minutes before the run
    std::set<int64_t> missed;    // open times the run never got
    bool exchange_answers;       // the exchange gives a period's candle when asked
  } cases[] = {
      {"the store holds the minutes before the run", true, {}, true},
      {"the store holds none: the exchange's candles", false, {}, true},
      {"minutes missed in the run", true, {hour - 8 * kMin, hour + 2 * kMin}, true},
      {"the exchange does not answer: the partial periods are left out", false, {}, false},
  };
  // The minutes as the client gets them from the exchange.
  std::vector<Candle> before = client->fetch_klines(sym, "1m", hour - 2 * kHour, first - kMin);
  std::vector<Candle> run_minutes = client->fetch_klines(sym, "1m", first, last);
  ASSERT_EQ(before.size(), 107u);
  ASSERT_EQ(run_minutes.size(), 23u);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    set_exe_dir_override(data.path());
    sim->reset_counters();
    EmittedCandles handed_on;
    PrismBridge run;  // a fresh one for each row
    load_watched(run, handed_on, {sym});
    if (c.stored_before) {
      std::vector<Candle> ends = before;
      for (Candle& m : ends) m.time += kMin;
      run.store().merge(sym, 1, ends);
    }
    SimFault refused;
    refused.status = 503;
    if (!c.exchange_answers) sim->set_fault("/api/v3/klines", refused);
    testing::internal::CaptureStderr();  // a period left out is reported there
    run.start_io(client->candle_fetcher());
    for (const Candle& m : run_minutes)
      if (!c.missed.count(m.time)) run.push_candle(sym, m.open, m.high, m.low, m.close, m.volume, m.time + 59'999);
    // The run's last minute ends a 5m period, whole in every row: once it is stored, every
    // minute before it has been folded in.
    ASSERT_TRUE(wait_until([&] { return run.store().last_time(sym, 5) == last + kMin; }, 30s));
    run.stop();
    const std::string left_out = testing::internal::GetCapturedStderr();
    sim->clear_faults();

    for (int16_t minutes : kTimeframeMinutes) {
      SCOPED_TRACE(timeframe_label(minutes));
      const int64_t length = minutes * kMin;
      // The periods that ended during the run: one its first minute fell in, and every later one.
      std::vector<int64_t> want_ends;
      for (int64_t end = (first / length + 1) * length; end <= last + kMin; end += length) {
        bool whole = end - length >= first;
        for (int64_t m : c.missed) whole = whole && !(m >= end - length && m < end);
        if (minutes == 1) whole = !c.missed.count(end - kMin);  // a missed minute is no candle of its own
        if (whole || (c.exchange_answers && minutes > 1)) want_ends.push_back(end);
      }
      const std::vector<Candle> kept = stored(run, sym, minutes, first + kMin, last + kMin);
      const std::vector<Candle> handed = handed_on.of(sym, minutes);
      ASSERT_EQ(kept.size(), want_ends.size());
      ASSERT_EQ(handed.size(), want_ends.size());
      for (size_t i = 0; i < want_ends.size(); ++i) {
        const Candle want = exchange_candle(sym, minutes, want_ends[i]);
        EXPECT_TRUE(same_candle(kept[i], want)) << "stored";
        EXPECT_TRUE(same_candle(handed[i], want)) << "handed to the engine and BARMAN";
      }
    }
    if (c.stored_before && c.missed.empty()) {
      // Completed from the stored minutes: the exchange was asked for none of the periods that
      // fit in the store (the four hours' one, if the run crossed one, does not).
      for (const char* interval : {"5m", "15m", "30m", "1h"}) EXPECT_EQ(klines_requests(interval), 0u) << interval;
    }
    if (!c.exchange_answers) {
      EXPECT_NE(left_out.find("[PrismBridge] BTCUSDT 1h candle ending"), std::string::npos);
    }
  }
  set_exe_dir_override(folder.path());
}

// Start-up's back-fill stores the closed minutes; the stream's first connection opens only after
// the next minute has closed (held past the minute's end). That minute is fetched and handed on
// when the connection opens, so the stored one-minute series of each watched symbol has no hole.
TEST_F(PrismCandlesTest, MinuteClosedBeforeTheFirstConnectionReachesTheStore) {
  load_watched(bridge, emitted, {"BTCUSDT", "ETHUSDT"});
  client->attach_prism(&bridge);
  {
    auto lock = client->test_lock_candles();
    client->symbol = "BTCUSDT";
    client->interval = "1h";
    client->watchlist = {"BTCUSDT", "ETHUSDT"};
  }
  client->init();  // back-fills both symbols, starts the bridge's thread, loads the chart
  const int64_t backfilled_to = bridge.store().last_time("BTCUSDT", 1);
  ASSERT_GT(backfilled_to, 0);
  // The stream is first opened after the next minute's end.
  const int64_t boundary = (wall_ms() / kMin + 1) * kMin;
  ASSERT_TRUE(wait_until([&] { return wall_ms() >= boundary + 200; }, 70s));
  start_stream();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 1; }));

  for (const std::string sym : {"BTCUSDT", "ETHUSDT"}) {
    SCOPED_TRACE(sym);
    // The minute before the boundary closed after the back-fill and before the connection.
    ASSERT_TRUE(wait_until([&] { return bridge.store().last_time(sym, 1) >= boundary; }, 20s))
        << "the newest stored minute ends " << bridge.store().last_time(sym, 1) << ", the back-fill's ended "
        << backfilled_to << ", the boundary was " << boundary;
    const std::vector<Candle> series = bridge.store().get_candles(sym, 1, 1000);
    ASSERT_GT(series.size(), 100u);
    for (size_t i = 0; i < series.size(); ++i) {
      if (i > 0) {
        EXPECT_EQ(series[i].time - series[i - 1].time, kMin) << "a hole before " << series[i].time;
      }
      Candle want = sim->candle_at(sym, "1m", series[i].time - kMin);
      want.time = series[i].time;
      EXPECT_TRUE(same_candle(series[i], want));
    }
  }

  // The same minute streamed as well (its close may come just after the connection opened) is
  // not handed on a second time.
  const Candle closed = sim->candle_at("BTCUSDT", "1m", boundary - kMin);
  sim->push_kline("BTCUSDT", "1m", closed, true);
  Candle next = sim->candle_at("BTCUSDT", "1m", boundary);
  sim->push_kline("BTCUSDT", "1m", next, true);
  ASSERT_TRUE(wait_until([&] {
    const std::vector<Candle> ones = emitted.of("BTCUSDT", 1);
    return !ones.empty() && ones.back().time == boundary + kMin;
  }));
  int handed = 0;
  for (const Candle& c : emitted.of("BTCUSDT", 1)) handed += c.time == boundary ? 1 : 0;
  EXPECT_EQ(handed, 1);
}

// A start on a prism.bin left by a run hours or days ago. Start-up's back-fill brings every stored
// series up to the newest closed period without a hole, the older stored run giving way where it
// is further back than the store keeps; the engine is handed each period once, in time order, also
// once the stream's first connection fills the minutes since. When start-up's one-minute request
// is refused, that first connection back-fills the symbol the same way.
TEST_F(PrismCandlesTest, StartAfterABreakBringsEverySeriesUpToNowAndFeedsEachPeriodOnce) {
  const std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT"};
  sim->set_rates(0, 2, 0);  // tickers keep the stream busy: no reconnect for a silent stream
  struct Case {
    const char* name;
    int64_t left_ago;      // when the run that wrote prism.bin ended
    bool refuse_first_1m;  // start-up's first one-minute request is answered 503
  } cases[] = {
      {"prism.bin left 10 hours ago", 10 * kHour, false},
      {"prism.bin left 2 days ago", 48 * kHour, false},
      {"left 10 hours ago, start-up's one-minute request refused once", 10 * kHour, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    set_exe_dir_override(data.path());
    write_prism_bin_left_at(data.path() + "prism.bin", symbols, wall_ms() - c.left_ago);
    EmittedCandles handed;
    PrismBridge run;  // a fresh one for each row
    handed.watch(run);
    run.load(symbols);
    attach_new_client(run, "BTCUSDT", "1h", symbols);
    sim->clear_faults();
    if (c.refuse_first_1m) sim->set_fault("/api/v3/klines", SimFault{.status = 503, .times = 1});
    const int64_t started = wall_ms();
    client->init();
    if (!c.refuse_first_1m) {
      SCOPED_TRACE("after start-up");
      expect_stored_series_whole(run, symbols, started);
    }
    const StoredSeries fed = stored_now(run, symbols);  // start-up's back-fill handed all of it
    const int64_t connected = wall_ms();  // the first connection's requests go out after this
    start_stream();
    ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 1; }));
    // The first connection fills the minutes since the back-fill (and back-fills a symbol whose
    // minutes start-up did not get): every series then reaches the periods closed by then.
    const bool caught_up = wait_until([&] {
      for (const std::string& sym : symbols)
        for (int16_t minutes : kTimeframeMinutes)
          if (run.store().last_time(sym, minutes) < connected / (minutes * kMin) * (minutes * kMin)) return false;
      return true;
    }, 30s);
    stop_stream();
    run.stop();
    {
      SCOPED_TRACE("after the first connection");
      EXPECT_TRUE(caught_up) << "a series stays short of the periods closed when the stream connected";
      expect_stored_series_whole(run, symbols, connected);
      expect_each_period_once_in_order(handed, run, symbols);
      expect_handed_all_of(handed, fed);
    }
    client.reset();  // before the bridge its threads fed
  }
  set_exe_dir_override(folder.path());
}

// The program stays open while its stream is away for 10 hours (a machine asleep, a network down):
// the reconnect finds more minutes missed than one request returns. Every timeframe's series is
// brought up to the periods closed by then without a hole, and the engine is handed the missed
// periods of each timeframe once, in time order; the live minute that closes next joins them.
TEST_F(PrismCandlesTest, StreamAwayForHoursCatchesUpEverySeriesWithoutAHole) {
  const std::string sym = "BTCUSDT";
  sim->set_rates(0, 2, 0);  // tickers keep the stream busy: only the drop below ends a connection
  // The run streamed until 10 hours ago; its prism.bin reached half an hour before that.
  const int64_t away_since = wall_ms() / kMin * kMin - 10 * kHour;
  write_prism_bin_left_at(folder.path() + "prism.bin", {sym}, away_since - 30 * kMin);
  emitted.watch(bridge);
  bridge.load({sym});
  bridge.backfill(sym, {});  // the engine is fed from the store, as at the run's start
  const StoredSeries fed = stored_now(bridge, {sym});
  bridge.start_io(client->candle_fetcher());
  client->attach_prism(&bridge);
  client->stream_backoff_first = 50ms;
  {
    auto lock = client->test_lock_candles();
    client->symbol = sym;
    client->interval = "1m";
    client->watchlist = {};  // the chart symbol alone: the connection back-fills no symbol it adds
  }
  start_stream();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 1 && sim->stream_connections() >= 1; }));
  // The last half hour before the break, streamed: the longer timeframes' buckets are left open.
  for (int64_t open = away_since - 30 * kMin; open < away_since; open += kMin)
    sim->push_kline(sym, "1m", sim->candle_at(sym, "1m", open), true);
  ASSERT_TRUE(wait_until([&] { return bridge.store().last_time(sym, 1) == away_since; }));

  const int64_t back = wall_ms();
  sim->drop_stream_connections();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 2; }));
  // Once the catch-up is done, the next live minute closes and is streamed.
  EXPECT_TRUE(wait_until([&] { return bridge.store().last_time(sym, 1) >= back / kMin * kMin; }, 30s))
      << "the one-minute series ends at " << bridge.store().last_time(sym, 1);
  const int64_t live_end = (wall_ms() / kMin + 1) * kMin;
  ASSERT_TRUE(wait_until([&] { return wall_ms() >= live_end + 200; }, 70s));
  sim->push_kline(sym, "1m", sim->candle_at(sym, "1m", live_end - kMin), true);
  ASSERT_TRUE(wait_until([&] { return bridge.store().last_time(sym, 1) >= live_end; }));
  stop_stream();
  bridge.stop();

  // The catch-up asks for the minutes of the kept window once, in two pages; what its back-fill
  // brought is not asked for again by the minutes' fill after it.
  size_t from_before_the_break = 0;  // one-minute requests from further back than the second page
  for (const SimRequest& r : sim->request_log())
    if (r.wall_ms >= back && r.path == "/api/v3/klines" && r.target.find("interval=1m&") != std::string::npos &&
        start_time_of(r.target) < back - 200 * kMin)
      ++from_before_the_break;
  EXPECT_EQ(from_before_the_break, 1u) << "one-minute requests of the catch-up reaching back before the break";

  expect_stored_series_whole(bridge, {sym}, back);
  EXPECT_GE(bridge.store().last_time(sym, 1), live_end);
  expect_each_period_once_in_order(emitted, bridge, {sym});
  expect_handed_all_of(emitted, fed);
}

// A start on a prism.bin whose series have holes: a refused second page after a long break (old
// periods, a hole, a page, the live ones after it), a catch-up whose one-minute request was refused,
// a run that ended between two saves, a file from an older build, and the chart's history stored
// before the back-fill (a short series). Start-up's back-fill brings every series back to the
// exchange's candles without a hole, at least as deep as a fresh start's, at one klines request per
// timeframe for a whole series and two for one with a hole.
TEST_F(PrismCandlesTest, StartOnAPrismBinWithHolesMendsEverySeries) {
  const std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT"};
  // Which periods a series holds, counted back from the newest closed one (0).
  using Shape = std::function<std::set<int64_t>(int16_t minutes)>;
  auto run_of = [](int64_t oldest, int64_t newest, std::set<int64_t> out = {}) {
    for (int64_t k = newest; k <= oldest; ++k) out.insert(k);
    return out;
  };
  struct Case {
    const char* name;
    Shape shape;
    std::set<int16_t> whole;  // timeframes stored whole and as deep as a fresh start: one request
    size_t holed_requests;    // klines requests for each of the others
  } cases[] = {
      {"a second page refused after a long break, live periods after it",
       [&](int16_t minutes) {
         if (minutes > 5) return run_of(499, 0);
         return run_of(2879, 2780, run_of(599, 100, run_of(19, 0)));  // 100 old, a page, then the live ones
       },
       {15, 30, 60, 240, 1440}, 1},
      {"a catch-up's one-minute request refused: 99 minutes missing",
       [&](int16_t minutes) {
         std::set<int64_t> s = run_of(599, 0);
         if (minutes == 1)
           for (int64_t k = 300; k < 399; ++k) s.erase(k);
         return s;
       },
       {5, 15, 30, 60, 240, 1440}, 1},
      {"a hole cut into every series (a run ended between two saves, an older build)",
       [&](int16_t) {
         std::set<int64_t> s = run_of(399, 0);
         for (int64_t k = 150; k < 170; ++k) s.erase(k);
         return s;
       },
       {}, 1},
      {"the chart's history stored first: 299 periods", [&](int16_t) { return run_of(298, 0); },
       {1, 5, 15, 30, 60, 240, 1440}, 0},
      {"a hole 550 periods back, further than one request reaches to now",
       [&](int16_t) {
         std::set<int64_t> s = run_of(599, 0);
         for (int64_t k = 540; k < 560; ++k) s.erase(k);
         return s;
       },
       {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    set_exe_dir_override(data.path());
    {
      const int64_t at = wall_ms();
      PrismStore file;
      for (const std::string& sym : symbols)
        for (int16_t minutes : kTimeframeMinutes) {
          const int64_t length = minutes * kMin;
          std::vector<Candle> series;
          for (int64_t k : c.shape(minutes)) series.push_back(exchange_candle(sym, minutes, at / length * length - k * length));
          std::sort(series.begin(), series.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
          file.merge(sym, minutes, series);
        }
      ASSERT_TRUE(file.save(data.path() + "prism.bin"));
    }
    PrismBridge run;  // a fresh one for each row
    run.load(symbols);
    attach_new_client(run, "BNBUSDT", "1h", symbols);  // the chart's own requests are of another symbol
    const size_t log_before = sim->request_log().size();
    const int64_t started = wall_ms();
    client->init();
    run.stop();
    expect_stored_series_whole(run, symbols, started);
    for (const std::string& sym : symbols)
      for (int16_t minutes : kTimeframeMinutes) {
        SCOPED_TRACE(sym + " " + timeframe_label(minutes));
        EXPECT_GE(run.store().get_candles(sym, minutes, 1000).size(), static_cast<size_t>(kCandlesPerRequest - 1))
            << "shallower than a fresh start's series";
        size_t requests = 0;
        const std::vector<SimRequest> log = sim->request_log();
        for (size_t i = log_before; i < log.size(); ++i)
          if (log[i].path == "/api/v3/klines" && log[i].target.find("symbol=" + sym + "&") != std::string::npos &&
              log[i].target.find("interval=" + std::string(timeframe_label(minutes)) + "&") != std::string::npos &&
              log[i].target.find("endTime=") == std::string::npos)
            ++requests;
        EXPECT_EQ(requests, c.whole.count(minutes) ? 1u : c.holed_requests) << "klines requests";
      }
    client.reset();  // before the bridge its threads fed
  }
  set_exe_dir_override(folder.path());
}

// The minutes a closed minute skipped, or a reconnect missed, are fetched while the stream reads on
// at the exchange's pace: with the klines reply held, the tickers it sends meanwhile are read. Once
// the reply comes, the missed minutes are stored and handed to the engine before the live one.
TEST_F(PrismCandlesTest, StreamReadsOnWhileMissedMinutesAreFetched) {
  const std::string sym = "BTCUSDT";
  struct Case {
    const char* name;
    bool reconnect;  // else a closed minute that skips one
  } cases[] = {{"a closed minute that skips one", false}, {"a reconnect that missed minutes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    set_exe_dir_override(data.path());
    EmittedCandles handed;
    PrismBridge run;  // a fresh one for each row
    load_watched(run, handed, {sym});
    ASSERT_NO_FATAL_FAILURE(stream_into(run, sym));
    client->rest_timeout = 120s;  // the held reply is not given up on while the stream is watched
    const int64_t first = wall_ms() / kMin * kMin - 30 * kMin;
    sim->push_kline(sym, "1m", sim->candle_at(sym, "1m", first), true);
    ASSERT_TRUE(wait_until([&] { return run.store().last_time(sym, 1) == first + kMin; }));

    sim->set_fault("/api/v3/klines", SimFault{.hold = true});
    const int64_t dropped = wall_ms();
    if (c.reconnect) {
      sim->drop_stream_connections();
      ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 2; }));
    } else {
      sim->push_kline(sym, "1m", sim->candle_at(sym, "1m", first + 2 * kMin), true);
    }
    ASSERT_TRUE(wait_until([&] { return sim->held_replies() >= 1; })) << "the missed minutes were not asked for";
    ASSERT_TRUE(wait_until([&] { return sim->stream_connections() >= 1; }));
    const uint64_t read_before = client->stream_messages;
    for (int i = 0; i < 20; ++i) sim->push_ticker(sym, 100 + i);
    EXPECT_TRUE(wait_until([&] { return client->stream_messages >= read_before + 20; }, 10s))
        << "the stream read " << client->stream_messages - read_before << " of 20 tickers while the minutes were fetched";
    EXPECT_EQ(sim->held_replies(), 1);
    sim->clear_faults();
    sim->release_held();

    const int64_t newest_end = c.reconnect ? dropped / kMin * kMin : first + 3 * kMin;
    EXPECT_TRUE(wait_until([&] { return run.store().last_time(sym, 1) >= newest_end; }, 30s))
        << "the one-minute series ends at " << run.store().last_time(sym, 1);
    stop_stream();
    run.stop();
    const std::vector<Candle> kept = stored(run, sym, 1, first + kMin, newest_end);
    ASSERT_EQ(static_cast<int64_t>(kept.size()), (newest_end - first) / kMin);
    for (const Candle& k : kept) EXPECT_TRUE(same_candle(k, exchange_candle(sym, 1, k.time)));
    expect_each_period_once_in_order(handed, run, {sym});
    client.reset();  // before the bridge its threads fed
  }
  set_exe_dir_override(folder.path());
}

// A fetch for the store refused: 503 for a minute, or 429 with a Retry-After pause. The minute a
// closed minute skipped, the last of a 5m period, and that period are asked for again at the next
// closed minute once the exchange answers, in the same session; while refused, at most one
// one-minute request per closed minute, and none inside the pause.
TEST_F(PrismCandlesTest, StoreLeftShortByARefusedFetchIsMendedAtTheNextClosedMinute) {
  const std::string sym = "BTCUSDT";
  struct Case {
    const char* name;
    SimFault refusal;
    bool pause;  // the refusal is the client's pause after a 429: it ends by itself
  } cases[] = {
      {"503 for a minute", SimFault{.status = 503}, false},
      {"429 with Retry-After 2 s", SimFault{.status = 429, .retry_after_s = 2, .times = 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    set_exe_dir_override(data.path());
    EmittedCandles handed;
    PrismBridge run;  // a fresh one for each row
    load_watched(run, handed, {sym});
    ASSERT_NO_FATAL_FAILURE(stream_into(run, sym));
    // A 5m period of an hour ago: its first four minutes streamed, its last one skipped.
    const int64_t period = wall_ms() / (5 * kMin) * (5 * kMin) - 60 * kMin;
    // Streams the period's minute k closed and waits until it is stored (a mend may store more).
    auto stream_minute = [&](int64_t k) {
      const int64_t end = period + (k + 1) * kMin;
      sim->push_kline(sym, "1m", sim->candle_at(sym, "1m", end - kMin), true);
      ASSERT_TRUE(wait_until([&] { return stored(run, sym, 1, end, end).size() == 1; }))
          << "minute " << k << " of the period: the one-minute series ends "
          << (run.store().last_time(sym, 1) - period) / kMin << " minutes into it";
    };
    for (int64_t k = 0; k < 4; ++k) stream_minute(k);
    if (HasFatalFailure()) return;

    const int64_t refused_from = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch()).count();
    sim->set_fault("/api/v3/klines", c.refusal);
    stream_minute(5);  // skips the period's last minute: its fetch, and the period's, are refused
    if (HasFatalFailure()) return;
    if (c.pause) {
      stream_minute(6);  // inside the pause: the mend it asks for sends nothing
      ASSERT_TRUE(wait_until([&] { return client->network_notice().empty(); }, 10s)) << client->network_notice();
    } else {
      stream_minute(6);  // still refused: the mend it asks for is refused too
      ASSERT_TRUE(wait_until([&] { return klines_requests("1d") >= 1; })) << "the closed minute asked for no mend";
    }
    if (HasFatalFailure()) return;
    sim->clear_faults();
    const int64_t refused_to = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch()).count();
    stream_minute(7);  // the exchange answers again: the store is mended
    if (HasFatalFailure()) return;
    EXPECT_TRUE(wait_until([&] { return stored(run, sym, 1, period + 5 * kMin, period + 5 * kMin).size() == 1; }, 30s))
        << "the skipped minute was not stored";
    EXPECT_TRUE(wait_until([&] { return stored(run, sym, 5, period + 5 * kMin, period + 5 * kMin).size() == 1; }, 30s))
        << "the period it ended was not stored";
    stop_stream();
    run.stop();

    const std::vector<Candle> ones = stored(run, sym, 1, period + kMin, period + 8 * kMin);
    ASSERT_EQ(ones.size(), 8u);
    for (const Candle& m : ones) EXPECT_TRUE(same_candle(m, exchange_candle(sym, 1, m.time)));
    const std::vector<Candle> five = stored(run, sym, 5, period + 5 * kMin, period + 5 * kMin);
    ASSERT_EQ(five.size(), 1u);
    EXPECT_TRUE(same_candle(five[0], exchange_candle(sym, 5, period + 5 * kMin)));

    size_t refused_minute_requests = 0;
    int64_t paused_until = 0;  // steady ns
    for (const SimRequest& r : sim->request_log()) {
      if (r.path != "/api/v3/klines" || r.steady_ns < refused_from) continue;
      if (r.status == 429) paused_until = r.steady_ns + 2'000'000'000;
      if (r.steady_ns < refused_to && r.target.find("interval=1m&") != std::string::npos) ++refused_minute_requests;
      if (paused_until > 0 && r.status != 429) {
        EXPECT_GE(r.steady_ns, paused_until - 50'000'000) << r.target << " went out inside the pause";
      }
    }
    EXPECT_LE(refused_minute_requests, 2u) << "one-minute requests while two closed minutes came refused";
    // The engines can't take the skipped minute after newer ones; they got each period once, in order.
    for (int16_t minutes : kTimeframeMinutes) {
      const std::vector<Candle> got = handed.of(sym, minutes);
      for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_LT(got[i - 1].time, got[i].time) << timeframe_label(minutes) << " handed out of order or twice";
      }
    }
    client.reset();  // before the bridge its threads fed
  }
  set_exe_dir_override(folder.path());
}

// A closed minute that does not follow the last one handed on (the stream lost one, the clock
// jumped ahead while the connection stayed open) makes the client fetch the minutes between and
// hand them on first, in order; a gap longer than a page brings every series up to now.
TEST_F(PrismCandlesTest, ClosedMinuteAfterAGapHasTheMinutesBetweenFetchedFirst) {
  const std::string sym = "BTCUSDT";
  struct Case {
    const char* name;
    int64_t last_ago;  // minutes ago the last minute handed on opened
    int64_t gap;       // minutes between it and the next closed one
  } cases[] = {
      {"a minute pushed two minutes after the last", 30, 2},
      {"a minute pushed 10 hours after the last", 601, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    set_exe_dir_override(data.path());
    EmittedCandles handed;
    PrismBridge run;  // a fresh one for each row
    load_watched(run, handed, {sym});
    ASSERT_NO_FATAL_FAILURE(stream_into(run, sym));
    const int64_t first = wall_ms() / kMin * kMin - c.last_ago * kMin;
    const int64_t next = first + c.gap * kMin;
    sim->push_kline(sym, "1m", sim->candle_at(sym, "1m", first), true);
    ASSERT_TRUE(wait_until([&] { return run.store().last_time(sym, 1) == first + kMin; }));
    sim->push_kline(sym, "1m", sim->candle_at(sym, "1m", next), true);
    // A gap longer than a page has every timeframe back-filled up to the periods closed by then.
    ASSERT_TRUE(wait_until([&] {
      for (int16_t minutes : kTimeframeMinutes) {
        const int64_t length = minutes * kMin;
        if (minutes > 1 && c.gap <= kCandlesPerRequest) break;
        if (run.store().last_time(sym, minutes) < (next + kMin) / length * length) return false;
      }
      return true;
    }, 30s)) << "the one-minute series ends at " << run.store().last_time(sym, 1);
    stop_stream();
    run.stop();

    // Every minute from the first to the next is stored and was handed on, the exchange's own.
    const std::vector<Candle> kept = stored(run, sym, 1, std::max(first + kMin, next + kMin - 599 * kMin), next + kMin);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().time, next + kMin);
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) {
        EXPECT_EQ(kept[i].time - kept[i - 1].time, kMin) << "a hole before " << kept[i].time;
      }
      EXPECT_TRUE(same_candle(kept[i], exchange_candle(sym, 1, kept[i].time)));
    }
    expect_each_period_once_in_order(handed, run, {sym});
    if (c.gap > kCandlesPerRequest) expect_stored_series_whole(run, {sym}, next + kMin);
    client.reset();  // before the bridge its threads fed
  }
  set_exe_dir_override(folder.path());
}

// The stream's first connection opens in the last second of a minute: the exchange never sends that
// minute closed on the new subscription, and the fill on connecting finds it still under way. When
// the next minute closes, the one before it is fetched: the one-minute series has no hole.
TEST_F(PrismCandlesTest, MinuteUnderWayWhenTheFirstConnectionOpensIsStoredWhenTheNextCloses) {
  const std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT"};
  sim->set_rates(1, 0, 0);  // the exchange streams its candles: a minute it streamed open, it closes
  bool exercised = false;
  // A busy machine may open the connection after the minute's end, when the fill on connecting
  // fetches the minute anyway: then the next minute is tried.
  for (int attempt = 0; attempt < 3 && !exercised; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    TempFolder data;
    set_exe_dir_override(data.path());
    EmittedCandles handed;
    PrismBridge run;
    load_watched(run, handed, symbols);
    attach_new_client(run, "BTCUSDT", "1h", symbols);
    client->init();
    int64_t boundary = (wall_ms() / kMin + 1) * kMin;
    if (boundary - wall_ms() < 1500) boundary += kMin;
    ASSERT_TRUE(wait_until([&] { return wall_ms() >= boundary - 700; }, 70s));
    const size_t log_before = sim->request_log().size();
    start_stream();
    ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 1; }));
    // The minute after the one under way closes at boundary + 1 minute and is streamed closed.
    for (const std::string& sym : symbols)
      ASSERT_TRUE(wait_until([&] { return run.store().last_time(sym, 1) >= boundary + kMin; }, 90s))
          << sym << ": the newest stored minute ends " << run.store().last_time(sym, 1);
    stop_stream();
    run.stop();
    // The fill on connecting asked for the minute under way only when it had ended by then.
    exercised = true;
    const std::vector<SimRequest> log = sim->request_log();
    for (size_t i = log_before; i < log.size(); ++i)
      if (log[i].path == "/api/v3/klines" && log[i].target.find("interval=1m&") != std::string::npos &&
          log[i].target.find("endTime=") == std::string::npos && start_time_of(log[i].target) == boundary - kMin)
        exercised = false;
    for (const std::string& sym : symbols) {
      SCOPED_TRACE(sym);
      const std::vector<Candle> series = run.store().get_candles(sym, 1, 1000);
      for (size_t i = 0; i < series.size(); ++i) {
        if (i > 0) {
          EXPECT_EQ(series[i].time - series[i - 1].time, kMin) << "a hole before " << series[i].time;
        }
        EXPECT_TRUE(same_candle(series[i], exchange_candle(sym, 1, series[i].time)));
      }
    }
    expect_each_period_once_in_order(handed, run, symbols);
    client.reset();  // before the bridge its threads fed
  }
  EXPECT_TRUE(exercised) << "the first connection never opened before a minute's end";
  set_exe_dir_override(folder.path());
}

// A one-minute chart's page stores a minute that closed after start-up's back-fill had fed the
// engine and before the stream's first connection; the connection takes the stored minute as
// handed on. The engine is handed it before the next live minute, so its series has no gap.
TEST_F(PrismCandlesTest, MinuteAChartsPageStoredBeforeTheFirstConnectionReachesTheEngine) {
  const std::string sym = "BTCUSDT";
  sim->set_rates(1, 0, 0);  // the exchange streams its candles
  load_watched(bridge, emitted, {sym});
  client->attach_prism(&bridge);
  {
    auto lock = client->test_lock_candles();
    client->symbol = sym;
    client->interval = "1h";
    client->watchlist = {sym};
  }
  client->init();
  const int64_t fed_to = bridge.store().last_time(sym, 1);
  ASSERT_GT(fed_to, 0);
  // A minute closes; then the chart switches to one minute and its page stores that minute.
  ASSERT_TRUE(wait_until([&] { return wall_ms() >= fed_to + kMin + 300; }, 70s));
  client->sync_history(sym, "1m");
  ASSERT_TRUE(wait_until([&] { return bridge.store().last_time(sym, 1) >= fed_to + kMin; }, 30s));
  const int64_t paged_to = bridge.store().last_time(sym, 1);
  start_stream();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 1; }));
  // The next live minute is handed on.
  ASSERT_TRUE(wait_until([&] {
    const std::vector<Candle> ones = emitted.of(sym, 1);
    return !ones.empty() && ones.back().time > paged_to;
  }, 90s));
  stop_stream();
  bridge.stop();
  expect_each_period_once_in_order(emitted, bridge, {sym});
}
