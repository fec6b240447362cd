// The combined websocket stream: its list, dispatch, reconnection, time-outs, depth sequencing
// and shutdown, against the local exchange.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/https_get.h"
#include "prism/prism_bridge.h"
#include "tests/exchange/sim_fixture.h"
#include "tests/support/time_limits.h"

using namespace std::chrono_literals;

namespace {
class StreamTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    client->wake_runner = [this] { ++wakes; };
  }

  void set_chart(const std::string& sym, const std::string& iv, std::vector<std::string> list = {}) {
    auto lock = client->test_lock_candles();
    client->symbol = sym;
    client->interval = iv;
    client->watchlist = std::move(list);
  }

  void connect() {
    start_stream();
    ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 1 && sim->stream_connections() >= 1; }));
  }

  int64_t book_id() {
    auto lock = client->test_lock_book();
    return client->last_update_id;
  }

  // Waits until the book holds a snapshot of `sym` (both sides, an update id).
  bool book_of(const std::string& sym) {
    return wait_until([&] {
      auto lock = client->test_lock_book();
      return client->book_symbol == sym && !client->bids.empty() && !client->asks.empty() && client->last_update_id > 0;
    }, 10s);
  }

  // The next history request is read and held until sim->release_held(); returns how many
  // history requests came before it.
  uint64_t hold_next_history() {
    SimFault held;
    held.hold = true;
    held.times = 1;
    sim->set_fault("/api/v3/klines", held);
    return sim->requests("/api/v3/klines");
  }

  // Waits until the chart's list holds candles.
  bool history_in() {
    return wait_until([&] {
      auto lock = client->test_lock_candles();
      return !client->candles.empty();
    });
  }

  // The depth snapshot requests the server has read, oldest first.
  std::vector<SimRequest> depth_requests() {
    std::vector<SimRequest> out;
    for (auto& r : sim->request_log())
      if (r.path == "/api/v3/depth") out.push_back(std::move(r));
    return out;
  }

  std::atomic<int> wakes{0};
};
}  // namespace

TEST_F(StreamTest, StreamListFollowsChartWatchListAndBalances) {
  struct Case {
    const char* name;
    std::string interval;
    std::vector<std::string> watch;
    std::vector<std::string> assets;
    std::string expected;
  };
  const std::string own1m = "/stream?streams=btcusdt@kline_1m/btcusdt@ticker/btcusdt@depth@100ms";
  const Case cases[] = {
      {"one-minute chart", "1m", {}, {}, own1m},
      {"chart interval stream", "15m", {}, {},
       "/stream?streams=btcusdt@kline_1m/btcusdt@kline_15m/btcusdt@ticker/btcusdt@depth@100ms"},
      {"watch list, chart symbol in any case skipped", "1m", {"btcUSDT", "ethusdt", "BTCUSDT"}, {},
       own1m + "/ethusdt@ticker/ethusdt@kline_1m"},
      {"balances: USDT, long, unsafe and listed names add nothing", "1m", {"ETHUSDT"},
       {"USDT", "VERYLONGNAME", "ETH", "b@d", "SOL"},
       own1m + "/ethusdt@ticker/ethusdt@kline_1m/solusdt@ticker/solusdt@kline_1m"},
      {"unsafe watch-list entry skipped", "1m", {"ETH/USDT", "ETHUSDT&x"}, {}, own1m},
  };
  for (const auto& c : cases) {
    set_chart("BTCUSDT", c.interval, c.watch);
    {
      auto lock = client->test_lock_account();
      client->balances.clear();
      for (const auto& a : c.assets) client->balances.push_back({a, 1, 0});
    }
    EXPECT_EQ(client->build_stream_target(), c.expected) << c.name;
  }
}

TEST_F(StreamTest, StreamListCapsBalanceSymbolsAndLength) {
  set_chart("BTCUSDT", "1m", {});
  {
    auto lock = client->test_lock_account();
    for (int i = 0; i < 50; ++i) client->balances.push_back({"A" + std::to_string(100 + i), 1, 0});
  }
  std::string target = client->build_stream_target();
  size_t tickers = 0;
  for (size_t p = target.find("@ticker"); p != std::string::npos; p = target.find("@ticker", p + 1)) ++tickers;
  EXPECT_EQ(tickers, 1u + 41u);

  std::vector<std::string> many;
  for (int i = 0; i < 120; ++i) many.push_back("SYM" + std::to_string(1000 + i) + "USDT");
  set_chart("BTCUSDT", "1m", many);
  EXPECT_EQ(client->build_stream_target(), "/stream?streams=btcusdt@kline_1m/btcusdt@ticker/btcusdt@depth@100ms");
}

TEST_F(StreamTest, OneMinuteChartTakesKlinesAndTickers) {
  set_chart("BTCUSDT", "1m", {"ETHUSDT"});
  connect();
  EXPECT_EQ(sim->stream_targets().back(), client->build_stream_target());

  int64_t open = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count() / 60'000 * 60'000;
  uint32_t counter = client->update_counter;
  sim->push_kline("BTCUSDT", "1m", {open, 10, 12, 9, 11, 5}, false);
  ASSERT_TRUE(wait_until([&] {
    auto lock = client->test_lock_candles();
    return client->live_valid && client->live_candle.time == open;
  }));
  sim->push_kline("BTCUSDT", "1m", {open, 10, 13, 9, 12, 6}, true);
  ASSERT_TRUE(wait_until([&] {
    auto lock = client->test_lock_candles();
    return !client->candles.empty() && client->candles.back().time == open;
  }));
  {
    auto lock = client->test_lock_candles();
    EXPECT_FALSE(client->live_valid);
    EXPECT_DOUBLE_EQ(client->candles.back().close, 12);
  }
  EXPECT_GT(client->update_counter, counter);
  // The runner is woken once the candle lock is let go: after the list shows the candle.
  EXPECT_TRUE(wait_until([&] { return wakes >= 1; }));

  sim->push_ticker("ETHUSDT", 2500, 1.5);
  sim->push_ticker("BTCUSDT", 65000, -2);
  ASSERT_TRUE(wait_until([&] { return client->current_price == 65000.0f; }));
  auto lock = client->test_lock_tickers();
  EXPECT_FLOAT_EQ(client->ticker_map["ETHUSDT"].price, 2500.0f);
  EXPECT_FLOAT_EQ(client->ticker_map["ETHUSDT"].change_pct, 1.5f);
  EXPECT_FLOAT_EQ(client->ticker_map["BTCUSDT"].change_pct, -2.0f);
}

TEST_F(StreamTest, TickerWakesTheRunnerOnlyOnceEveryPriceIsUpdated) {
  // At every wake, the chart symbol's current price already agrees with its ticker.
  std::mutex seen_mutex;
  std::vector<std::pair<float, float>> seen;  // (ticker price, current price) at each wake
  client->wake_runner = [&] {
    float ticker = 0;
    {
      auto lock = client->test_lock_tickers();
      if (auto it = client->ticker_map.find("BTCUSDT"); it != client->ticker_map.end()) ticker = it->second.price;
    }
    std::lock_guard lock(seen_mutex);
    seen.emplace_back(ticker, client->current_price.load());
  };
  set_chart("BTCUSDT", "15m", {});
  connect();
  for (float price : {60150.0f, 3000.0f, 3010.5f}) {
    sim->push_ticker("BTCUSDT", price);
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(seen_mutex);
      return !seen.empty() && seen.back().first == price;
    }));
  }
  std::lock_guard lock(seen_mutex);
  for (const auto& [ticker, current] : seen) {
    if (ticker > 0) {
      EXPECT_EQ(current, ticker);
    }
  }
}

TEST_F(StreamTest, ClosedMinuteOfABalanceAssetFeedsTheSignalEnginesOnly) {
  bridge.load({"SOLUSDT"});
  bridge.start_io(client->candle_fetcher());
  client->attach_prism(&bridge);
  set_chart("BTCUSDT", "1m", {});
  {
    auto lock = client->test_lock_account();
    client->balances = {{"SOL", 1, 0}};
  }
  connect();
  ASSERT_NE(sim->stream_targets().back().find("solusdt@kline_1m"), std::string::npos);
  int64_t open = 1'700'000'040'000 / 60'000 * 60'000;
  sim->push_kline("SOLUSDT", "1m", {open, 20, 21, 19, 20.5, 3}, true);
  // The bridge files the minute under its period end: it got the minute's last millisecond.
  ASSERT_TRUE(wait_until([&] { return bridge.store().last_time("SOLUSDT", 1) == open + 60'000; }));
  auto lock = client->test_lock_candles();
  EXPECT_TRUE(client->candles.empty());
  EXPECT_EQ(client->update_counter, 0u);
}

TEST_F(StreamTest, ChartIntervalKlinesUpdateTheChartAndWakeOnEveryMessage) {
  set_chart("BTCUSDT", "15m", {});
  connect();
  int64_t open = 1'700'000'100'000 / 900'000 * 900'000;
  {
    auto lock = client->test_lock_candles();
    client->candles = {{open, 1, 1, 1, 1, 1}};
  }
  int before = wakes;
  sim->push_kline("BTCUSDT", "15m", {open, 1, 5, 1, 4, 2}, false);
  ASSERT_TRUE(wait_until([&] { return wakes > before; }));
  {
    auto lock = client->test_lock_candles();
    EXPECT_TRUE(client->live_valid);
    EXPECT_DOUBLE_EQ(client->candles.back().close, 4);
  }
  // A one-minute candle of the chart symbol feeds only the signal engines here.
  sim->push_kline("BTCUSDT", "1m", {open + 60'000, 7, 7, 7, 7, 7}, true);
  sim->push_ticker("BTCUSDT", 4.5);
  ASSERT_TRUE(wait_until([&] { return client->current_price == 4.5f; }));
  auto lock = client->test_lock_candles();
  EXPECT_EQ(client->candles.size(), 1u);
  EXPECT_DOUBLE_EQ(client->candles.back().close, 4.5);
  EXPECT_DOUBLE_EQ(client->live_candle.high, 5);
}

// Klines of the interval the chart just left are still in flight after an interval change:
// they belong to another series and stay out of this one.
TEST_F(StreamTest, KlineOfTheOldIntervalStaysOutOfTheNewSeries) {
  set_chart("BTCUSDT", "1h", {});
  const int64_t open = 1'700'002'800'000 / 3'600'000 * 3'600'000;
  {
    auto lock = client->test_lock_candles();
    client->candles = {{open, 1, 1, 1, 1, 1}};
  }
  auto kline = [](const std::string& stream, const std::string& interval_field, int64_t t) {
    return R"({"stream":")" + stream + R"(","data":{"e":"kline","s":"BTCUSDT","k":{"t":)" + std::to_string(t) +
           interval_field + R"(,"o":"2","h":"3","l":"1","c":"2.5","v":"9","x":true}}})";
  };
  struct Case {
    const char* name;
    std::string message;
  };
  const Case foreign[] = {
      {"a closed 15m kline", kline("btcusdt@kline_15m", R"(,"i":"15m")", open + 900'000)},
      {"a closed 15m kline without its interval field", kline("btcusdt@kline_15m", "", open + 900'000)},
      {"a closed 15m kline on the time of the last candle", kline("btcusdt@kline_15m", R"(,"i":"15m")", open)},
  };
  for (const auto& c : foreign) {
    uint32_t counter = client->update_counter;
    client->handle_stream_message(c.message);
    auto lock = client->test_lock_candles();
    ASSERT_EQ(client->candles.size(), 1u) << c.name;
    EXPECT_DOUBLE_EQ(client->candles.back().close, 1) << c.name;
    EXPECT_EQ(client->update_counter, counter) << c.name;
  }
  // The chart's own interval still goes in.
  client->handle_stream_message(kline("btcusdt@kline_1h", R"(,"i":"1h")", open + 3'600'000));
  auto lock = client->test_lock_candles();
  ASSERT_EQ(client->candles.size(), 2u);
  EXPECT_DOUBLE_EQ(client->candles.back().close, 2.5);
}

TEST_F(StreamTest, ForeignShapesAreIgnoredAndNonFiniteNumbersDropped) {
  set_chart("BTCUSDT", "1m", {});
  connect();
  sim->push_stream_text(R"({"result":null,"id":1})");
  sim->push_stream_data("btcusdt@ticker", R"({"s":"BTCUSDT","c":"NaN","P":"1.0"})");
  sim->push_stream_data("btcusdt@ticker", R"({"s":"BTCUSDT","c":"1e400","P":"1.0"})");
  sim->push_stream_data("btcusdt@kline_1m",
                        R"({"s":"BTCUSDT","k":{"t":60000,"o":"1","h":"inf","l":"1","c":"1","v":"1","x":true}})");
  sim->push_ticker("BTCUSDT", 77);
  ASSERT_TRUE(wait_until([&] { return client->current_price == 77.0f; }));
  EXPECT_EQ(client->stream_connections, 1u);
  auto lock = client->test_lock_candles();
  EXPECT_TRUE(client->candles.empty());
}

TEST_F(StreamTest, MalformedMessageReconnectsAfterAPause) {
  set_chart("BTCUSDT", "1m", {});
  connect();
  sim->push_stream_text("{\"stream\":\"btcusdt@ticker\",\"data\":{");
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 2; }, 4s));
}

TEST_F(StreamTest, ReconnectsAfterADrop) {
  set_chart("BTCUSDT", "1m", {});
  connect();
  sim->drop_stream_connections();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 2; }, 4s));
  sim->push_ticker("BTCUSDT", 42);
  EXPECT_TRUE(wait_until([&] { return client->current_price == 42.0f; }));
}

TEST_F(StreamTest, SilentStreamIsLeftAfterTwoReadTimeOuts) {
  client->stream_read_timeout = 300ms;
  SimFault silent;
  silent.silence = true;
  sim->set_fault("stream", silent);
  set_chart("BTCUSDT", "1m", {});
  auto start = std::chrono::steady_clock::now();
  connect();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 2; }, 4s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 550ms);
}

TEST_F(StreamTest, ResubscribesOnlyWhenTheListChangedAndBackfillsOnlyNewSymbols) {
  client->attach_prism(&bridge);
  set_chart("BTCUSDT", "1m", {"ETHUSDT"});
  connect();
  // The first connection backfills ETHUSDT in all seven timeframes.
  ASSERT_TRUE(wait_until([&] { return sim->requests("/api/v3/klines") >= 7; }));
  std::this_thread::sleep_for(200ms);
  sim->reset_counters();

  client->request_resubscribe();
  // The read loop takes the request; an unchanged list keeps the connection.
  ASSERT_TRUE(wait_until([&] { return !client->resubscribe; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(client->stream_connections, 1u);

  {
    auto lock = client->test_lock_candles();
    client->watchlist.push_back("SOLUSDT");
  }
  client->request_resubscribe();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 2; }));
  EXPECT_NE(sim->stream_targets().back().find("solusdt@ticker"), std::string::npos);
  ASSERT_TRUE(wait_until([&] { return sim->requests("/api/v3/klines") >= 7; }));
  std::this_thread::sleep_for(200ms);
  for (const auto& r : sim->request_log())
    if (r.path == "/api/v3/klines") {
      EXPECT_NE(r.target.find("symbol=SOLUSDT"), std::string::npos) << r.target;
    }
}

TEST_F(StreamTest, DepthIsAppliedInOrderAndAGapReloadsTheSnapshot) {
  set_chart("BTCUSDT", "1m", {});
  connect();
  client->set_ob_active(true);
  client->set_ob_active(true);  // once is enough: one snapshot
  sim->push_depth("BTCUSDT", {{999.0, 1.0}}, {});  // buffered for the snapshot, or applied after it
  ASSERT_TRUE(wait_until([&] { return book_id() == sim->book_update_id("BTCUSDT"); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sim->requests("/api/v3/depth"), 1u);
  const uint64_t applied_before = client->depth_applied;  // the diff above, if the snapshot came first

  for (int i = 0; i < 50; ++i)
    sim->push_depth("BTCUSDT", {{1000.0 + i, 1.0 + i}}, {{5'000'000.0 + i, 2.0}});
  ASSERT_TRUE(wait_until([&] { return book_id() == sim->book_update_id("BTCUSDT"); }));
  EXPECT_EQ(client->depth_applied, applied_before + 50);
  {
    auto lock = client->test_lock_book();
    EXPECT_DOUBLE_EQ(client->bids.at(1049.0), 50.0);
  }
  // A zero quantity removes the level.
  sim->push_depth("BTCUSDT", {{1049.0, 0}}, {});
  ASSERT_TRUE(wait_until([&] { return book_id() == sim->book_update_id("BTCUSDT"); }));
  {
    auto lock = client->test_lock_book();
    EXPECT_EQ(client->bids.count(1049.0), 0u);
  }
  // A diff at or below the book's id changes nothing.
  int64_t id = book_id();
  sim->push_stream_data("btcusdt@depth@100ms",
                        R"({"s":"BTCUSDT","U":1,"u":)" + std::to_string(id) + R"(,"b":[["7.0","7.0"]],"a":[]})");
  // An update the stream lost leaves a gap: one fresh snapshot, and the diffs after it apply.
  sim->skip_depth("BTCUSDT", {{8.0, 8.0}}, {});
  sim->push_depth("BTCUSDT", {{9.0, 9.0}}, {});
  ASSERT_TRUE(wait_until([&] { return book_id() == sim->book_update_id("BTCUSDT"); }));
  sim->push_depth("BTCUSDT", {{10.0, 10.0}}, {});
  ASSERT_TRUE(wait_until([&] { return book_id() == sim->book_update_id("BTCUSDT"); }));
  EXPECT_EQ(client->depth_reloads, 1u);
  EXPECT_EQ(sim->requests("/api/v3/depth"), 2u);
  auto lock = client->test_lock_book();
  EXPECT_EQ(client->bids.count(7.0), 0u);
  EXPECT_DOUBLE_EQ(client->bids.at(10.0), 10.0);
}

// A gap in the shown book's diffs asks for a reload, spaced from the load before, and a quiet book
// sends no diff that would ask again. When the stream is down as that wait ends, the reload sends
// nothing: the stream's reopening asks for the book it finds out of sequence. When the reload
// fails, the end of that load asks again.
TEST_F(StreamTest, ShownBookLeftOutOfSequenceIsAskedForAgain) {
  struct Case {
    const char* name;
    bool drop_stream;   // dropped once the reload is asked for
    bool reload_fails;  // the reload's reply is a 503, once
  };
  const Case cases[] = {
      {"the stream is down as the reload's wait ends", true, false},
      {"the reload fails once", false, true},
  };
  sim->set_depth_flow("BTCUSDT", SimDepthFlow::none);
  sim->set_rates(0, 2, 0);  // tickers keep the connection busy: only a drop ends it
  set_chart("BTCUSDT", "1m", {});
  // The reconnect after the drop comes 2 to 4 s after it (the back-off's first step with its
  // jitter): the reload's wait, at most the second of spacing, has ended by then.
  client->stream_backoff_first = 4s;
  connect();
  client->set_ob_active(true);
  ASSERT_TRUE(book_of("BTCUSDT"));
  ASSERT_EQ(sim->requests("/api/v3/depth"), 1u);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t asked = sim->requests("/api/v3/depth");
    const uint64_t reloads = client->depth_reloads;
    const uint64_t connections = client->stream_connections;
    if (c.reload_fails) sim->set_fault("/api/v3/depth", SimFault{.status = 503, .times = 1});
    sim->skip_depth("BTCUSDT", {{8.0, 8.0}}, {});
    sim->push_depth("BTCUSDT", {{9.0, 9.0}}, {});
    ASSERT_TRUE(wait_until([&] { return client->depth_reloads > reloads; }));  // the reload waits out its spacing
    if (c.drop_stream) {
      sim->drop_stream_connections();
      ASSERT_TRUE(wait_until([&] { return client->stream_connections > connections; }));
    }
    EXPECT_TRUE(wait_until([&] { return book_id() == sim->book_update_id("BTCUSDT"); }, 10s))
        << "the book stayed at " << book_id() << ", the exchange's is at " << sim->book_update_id("BTCUSDT");
    EXPECT_EQ(sim->requests("/api/v3/depth"), asked + (c.reload_fails ? 2u : 1u));
  }
}

// The book is built in the exchange's documented order: the stream is open and buffering before
// the snapshot is asked for, and snapshots are spaced, the first reload included. Here the book
// is shown before the stream is open while the market moves, and the snapshot shows it 300 ms
// behind the stream: one spaced reload catches up.
TEST_F(StreamTest, SnapshotIsAskedForOnceTheStreamBuffersAndEveryOneIsSpaced) {
  set_chart("BTCUSDT", "1m", {});
  sim->set_snapshot_lag(300ms);
  std::jthread market([this](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested(); ++i) {
      sim->push_depth("BTCUSDT", {{1000.0 + i % 100, 1.0 + i}}, {});
      std::this_thread::sleep_for(20ms);
    }
  });
  client->set_ob_active(true);
  std::this_thread::sleep_for(400ms);  // the market moves before the stream is open
  const int64_t stream_started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count();
  connect();
  ASSERT_TRUE(wait_until([&] { return client->depth_applied >= 10; }, 10s));

  std::vector<int64_t> asked;  // steady ns at which the server read each snapshot request
  for (const auto& r : sim->request_log())
    if (r.path == "/api/v3/depth") asked.push_back(r.steady_ns);
  ASSERT_FALSE(asked.empty());
  EXPECT_LE(asked.size(), 2u);
  EXPECT_LE(client->depth_reloads, 1u);
  EXPECT_GT(asked.front(), stream_started_ns) << "a snapshot was asked for before the stream was open";
  for (size_t i = 1; i < asked.size(); ++i)
    EXPECT_GE(asked[i] - asked[i - 1], 1'000'000'000) << "snapshots " << i << " and " << i + 1 << " too close";
}

// The exchange's snapshot comes late over a real network and shows the book a little behind the
// stream: the diffs that arrive meanwhile are kept and the book goes live without a reload.
TEST_F(StreamTest, BookGoesLiveWithLateAndLaggingSnapshots) {
  struct Case {
    int delay_ms;
    int lag_ms;
  };
  const Case cases[] = {{0, 0}, {150, 0}, {500, 0}, {1000, 0}, {0, 300}};
  set_chart("BTCUSDT", "1m", {});
  connect();
  for (const auto& c : cases) {
    SCOPED_TRACE("delay " + std::to_string(c.delay_ms) + " ms, lag " + std::to_string(c.lag_ms) + " ms");
    sim->set_rates(0, 0, 20);  // a continuous diff stream
    SimFault late;
    late.delay_ms = c.delay_ms;
    sim->set_fault("/api/v3/depth", late);
    sim->set_snapshot_lag(std::chrono::milliseconds(c.lag_ms));
    std::this_thread::sleep_for(400ms);  // the stream runs before the book is shown
    uint64_t reloads = client->depth_reloads, applied = client->depth_applied;
    uint64_t snapshots = sim->requests("/api/v3/depth");
    client->set_ob_active(false);
    client->set_ob_active(true);
    ASSERT_TRUE(wait_until([&] { return client->depth_applied >= applied + 20; }, 10s));
    EXPECT_EQ(client->depth_reloads, reloads);
    EXPECT_EQ(sim->requests("/api/v3/depth"), snapshots + 1);

    // With the stream paused, the book equals the server's, level by level.
    sim->set_rates(0, 0, 0);
    sim->set_snapshot_lag(0ms);
    sim->clear_fault("/api/v3/depth");
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(wait_until([&] { return book_id() == sim->book_update_id("BTCUSDT"); }));
    HttpsReply server = https_get(parse_host_port(sim->host()), "/api/v3/depth?symbol=BTCUSDT&limit=50");
    ASSERT_TRUE(server.ok) << server.error;
    auto body = nlohmann::json::parse(server.body);
    ASSERT_EQ(body.at("lastUpdateId").get<int64_t>(), book_id());
    auto lock = client->test_lock_book();
    auto bid = client->bids.begin();
    for (const auto& row : body.at("bids")) {
      ASSERT_NE(bid, client->bids.end());
      EXPECT_DOUBLE_EQ(bid->first, std::stod(row.at(0).get<std::string>()));
      EXPECT_DOUBLE_EQ(bid->second, std::stod(row.at(1).get<std::string>()));
      ++bid;
    }
    auto ask = client->asks.begin();
    for (const auto& row : body.at("asks")) {
      ASSERT_NE(ask, client->asks.end());
      EXPECT_DOUBLE_EQ(ask->first, std::stod(row.at(0).get<std::string>()));
      EXPECT_DOUBLE_EQ(ask->second, std::stod(row.at(1).get<std::string>()));
      ++ask;
    }
  }
}

// A snapshot whose thread could not be started is not waited for: it loads on the pool and the
// diffs apply after it.
TEST_F(StreamTest, SnapshotWhoseThreadDidNotStartIsAskedForAgain) {
  set_chart("BTCUSDT", "1m", {});
  connect();
  client->failing_thread_starts = 1;
  sim->set_rates(0, 0, 20);
  client->set_ob_active(true);
  EXPECT_TRUE(wait_until([&] { return client->depth_applied > 0; }, 10s));
  EXPECT_EQ(client->failing_thread_starts, 0);  // the start that failed was the snapshot's
}

TEST_F(StreamTest, DepthOfAnotherSymbolIsDroppedAndSwitchingFollowsTheChart) {
  set_chart("BTCUSDT", "1m", {});
  connect();
  client->set_ob_active(true);
  sim->push_depth("BTCUSDT", {{999.0, 1.0}}, {});
  ASSERT_TRUE(wait_until([&] { return book_id() == sim->book_update_id("BTCUSDT"); }));
  int64_t id = book_id();
  sim->push_stream_data("btcusdt@depth@100ms", R"({"s":"ETHUSDT","U":)" + std::to_string(id + 1) + R"(,"u":)" +
                                                   std::to_string(id + 2) + R"(,"b":[["9.0","9.0"]],"a":[]})");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(book_id(), id);

  // The new symbol's book is asked for once its own stream is open.
  client->sync_history("ETHUSDT", "1m");
  ASSERT_TRUE(wait_until([&] { return sim->stream_connections() >= 1 && client->stream_connections >= 2; }));
  std::this_thread::sleep_for(100ms);
  const double bid = std::floor(sim->price_of("ETHUSDT") * 0.999);  // within the snapshot's levels
  sim->push_depth("ETHUSDT", {{bid, 1.0}}, {});
  ASSERT_TRUE(wait_until([&] { return book_id() == sim->book_update_id("ETHUSDT"); }));
  auto lock = client->test_lock_book();
  EXPECT_EQ(client->book_symbol, "ETHUSDT");
  EXPECT_DOUBLE_EQ(client->bids.at(bid), 1.0);
}

// A book that does not move (a halted or illiquid pair), or moves only once someone took its
// snapshot, sends no diff that could ask for the snapshot. It is loaded on each occasion once the
// symbol's depth stream is open: at start-up (shown or not), when the book is shown, when it is
// shown again after the page was left, and after the chart moved to another quiet symbol.
TEST_F(StreamTest, QuietBookLoadsAtStartUpWhenShownAndAfterASwitch) {
  sim->set_depth_flow("BTCUSDT", SimDepthFlow::none);
  sim->set_depth_flow("ETHUSDT", SimDepthFlow::after_snapshot);
  sim->set_rates(0, 0, 20);  // the rest of the market moves
  set_chart("BTCUSDT", "1m", {});
  client->init();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim->requests("/api/v3/depth"), 0u) << "a snapshot was asked for before the stream was open";
  connect();
  ASSERT_TRUE(book_of("BTCUSDT")) << "start-up, book hidden";
  EXPECT_EQ(sim->requests("/api/v3/depth"), 1u);

  client->set_ob_active(true);  // showing the book clears it
  ASSERT_TRUE(book_of("BTCUSDT")) << "book shown";
  EXPECT_EQ(sim->requests("/api/v3/depth"), 2u);

  client->set_ob_active(false);
  client->set_ob_active(true);
  ASSERT_TRUE(book_of("BTCUSDT")) << "book shown again";
  EXPECT_EQ(sim->requests("/api/v3/depth"), 3u);

  client->sync_history("ETHUSDT", "1m");
  ASSERT_TRUE(book_of("ETHUSDT")) << "switch to another quiet symbol";
  EXPECT_EQ(sim->requests("/api/v3/depth"), 4u);
  // Its diffs, sent from its snapshot on, follow the snapshot in sequence.
  EXPECT_TRUE(wait_until([&] { return client->depth_applied >= 5; }, 10s));
  EXPECT_EQ(client->depth_reloads, 0u);
  EXPECT_EQ(sim->requests("/api/v3/depth"), 4u);

  // A switch while the book left is still loading: the new symbol's is asked for once that load
  // has ended, not dropped because one was under way.
  SimFault slow;
  slow.delay_ms = 1500;
  slow.times = 1;
  sim->set_fault("/api/v3/depth", slow);
  client->set_ob_active(false);
  client->set_ob_active(true);
  ASSERT_TRUE(wait_until([&] { return sim->requests("/api/v3/depth") == 5; }));
  client->sync_history("BTCUSDT", "1m");
  EXPECT_TRUE(book_of("BTCUSDT")) << "switch while the book left was loading";
}

// A quiet book sends no diff that would ask again for a snapshot that failed: the book, still
// wanted, is asked for again on its own, spaced like every snapshot and after the exchange's
// Retry-After, also when the snapshot's thread could not be started.
TEST_F(StreamTest, QuietBookIsAskedForAgainAfterAFailedSnapshot) {
  struct Case {
    const char* name;
    SimFault fault;       // on the depth route
    int failing_threads;  // the snapshot's thread does not start
  };
  const Case cases[] = {
      {"503", {.status = 503, .times = 1}, 0},
      {"429 with Retry-After 1 s", {.status = 429, .retry_after_s = 1, .times = 1}, 0},
      {"unreadable body", {.malformed_json = true, .times = 1}, 0},
      {"thread that does not start", {}, 1},
  };
  sim->set_depth_flow("BTCUSDT", SimDepthFlow::none);
  sim->set_rates(0, 2, 0);  // tickers keep the connection busy: no reconnect asks for the book
  set_chart("BTCUSDT", "1m", {});
  connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = depth_requests().size();
    if (c.failing_threads == 0) sim->set_fault("/api/v3/depth", c.fault);
    client->failing_thread_starts = c.failing_threads;
    client->set_ob_active(false);
    client->set_ob_active(true);
    if (!book_of("BTCUSDT")) {
      ADD_FAILURE() << "the book was not asked for again";
      continue;
    }
    EXPECT_EQ(client->failing_thread_starts, 0);

    std::vector<SimRequest> asked = depth_requests();
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.failing_threads > 0) {
      EXPECT_EQ(asked.size(), 1u);  // the load that did not start never reached the exchange
      continue;
    }
    ASSERT_EQ(asked.size(), 2u);
    if (c.fault.status > 0) {
      EXPECT_EQ(asked[0].status, c.fault.status);
    }
    EXPECT_GE(asked[1].steady_ns - asked[0].steady_ns, 1'000'000'000) << "asked again too soon";
  }
}

// Asking again follows the book: it stops when the chart moves to another symbol (whose book is
// asked for instead) and when the book is hidden, and a stop ends a retry that waits out a ban.
TEST_F(StreamTest, FailedSnapshotIsAskedForAgainOnlyWhileTheBookIsWanted) {
  sim->set_depth_flow("BTCUSDT", SimDepthFlow::none);
  sim->set_depth_flow("ETHUSDT", SimDepthFlow::none);
  sim->set_rates(0, 2, 0);  // tickers keep the connection busy: no reconnect asks for the book
  set_chart("BTCUSDT", "1m", {});
  connect();
  SimFault down;
  down.status = 503;
  sim->set_fault("/api/v3/depth", down);
  client->set_ob_active(true);
  ASSERT_TRUE(wait_until([&] { return depth_requests().size() >= 2; }, 10s)) << "not asked for again";

  // The chart moves on: from the new symbol's first request on, only its book is asked for.
  client->sync_history("ETHUSDT", "1m");
  auto of_eth = [](const SimRequest& r) { return r.target.find("symbol=ETHUSDT") != std::string::npos; };
  auto eth_asked = [&] {
    std::vector<SimRequest> asked = depth_requests();
    auto first = std::find_if(asked.begin(), asked.end(), of_eth);
    return std::vector<SimRequest>(first, asked.end());
  };
  ASSERT_TRUE(wait_until([&] { return eth_asked().size() >= 3; }, 10s));
  for (const auto& r : eth_asked()) EXPECT_TRUE(of_eth(r)) << r.target;

  // Hidden, the book is no longer asked for; a load already under way may still end.
  client->set_ob_active(false);
  const size_t hidden_at = depth_requests().size();
  std::this_thread::sleep_for(2500ms);  // more than twice the spacing of snapshots
  const size_t while_hidden = depth_requests().size() - hidden_at;
  EXPECT_LE(while_hidden, 1u);

  sim->clear_fault("/api/v3/depth");
  client->set_ob_active(true);
  ASSERT_TRUE(book_of("ETHUSDT"));

  // A rate limit of a minute: the book is asked for again only after it, and a stop ends that wait.
  SimFault limited;
  limited.status = 429;
  limited.retry_after_s = 60;
  limited.times = 1;
  sim->set_fault("/api/v3/depth", limited);
  const size_t limited_at = depth_requests().size();
  client->set_ob_active(false);
  client->set_ob_active(true);
  ASSERT_TRUE(wait_until([&] { return client->network_notice().find("429") != std::string::npos; }));
  std::this_thread::sleep_for(1500ms);  // past the spacing of snapshots: the next load waits out the ban
  EXPECT_EQ(depth_requests().size(), limited_at + 1);
  auto start = std::chrono::steady_clock::now();
  stop_stream();
  client.reset();
  // Far within the minute of the ban, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, slowed(10s));
}

// A depth route that keeps failing (an outage, a proxy's error page) is asked at growing
// intervals, not once a second for as long as it fails: whoever asks again, the retry of a book no
// diff moves or the diffs of a shown book that move it. The spacing doubles from the usual second
// up to the longest step; once the route answers, the next retry fills the book, and a load that
// filled the book starts the steps again from the second.
TEST_F(StreamTest, SnapshotRouteThatKeepsFailingIsAskedForAtGrowingIntervals) {
  struct Case {
    const char* name;
    std::string symbol;
    bool shown;  // shown, its diffs ask; hidden, start-up's want does
  };
  const Case cases[] = {
      {"quiet book wanted at start-up, hidden", "ETHUSDT", false},
      {"shown book whose diffs ask", "BTCUSDT", true},
  };
  sim->set_depth_flow("ETHUSDT", SimDepthFlow::none);
  sim->set_rates(0, 2, 20);  // tickers keep the connection busy: no reconnect asks for the book
  using ms = std::chrono::milliseconds;
  constexpr ms kLongest = 8s;
  // The step after `failures` loads in a row failed: doubling from a second up to the longest,
  // each drawn from the upper half of its value, and never below the usual second.
  auto step = [&](int failures) {
    ms full = 1s;
    for (int i = 1; i < failures && full < kLongest; ++i) full *= 2;
    full = std::min(full, kLongest);
    return std::pair{std::max<ms>(full / 2, 1s), full};
  };
  // Room for a loaded machine under a sanitizer: the server reads a request this much after its
  // step at most. It stays below the longest step's lower half less the first step, so a step
  // that did not start again from the second after a load that filled the book is seen.
  constexpr ms kLate = 2500ms;
  constexpr ms kEarly = 50ms;  // the client's step starts from a time in whole milliseconds
  // Six steps: the sixth would be 16 to 32 s without the longest step.
  constexpr int kSteps = 6;
  auto gap_of = [](const SimRequest& a, const SimRequest& b) {
    return std::chrono::duration_cast<ms>(std::chrono::nanoseconds(b.steady_ns - a.steady_ns));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop_stream();
    make_client();
    client->snapshot_retry_longest = kLongest;
    sim->clear_faults();
    SimFault down;
    down.status = 503;
    sim->set_fault("/api/v3/depth", down);
    auto of_symbol = [&] {
      std::vector<SimRequest> out;
      for (auto& r : depth_requests())
        if (r.target.find("symbol=" + c.symbol) != std::string::npos) out.push_back(std::move(r));
      return out;
    };
    set_chart(c.symbol, "1m", {});
    if (!c.shown) client->init();
    connect();
    if (c.shown) client->set_ob_active(true);
    ASSERT_TRUE(wait_until([&] { return of_symbol().size() > kSteps; }, 70s)) << "not asked for again";
    std::vector<SimRequest> asked = of_symbol();
    for (int k = 1; k <= kSteps; ++k) {
      const auto [shortest, longest] = step(k);
      const ms gap = gap_of(asked[k - 1], asked[k]);
      EXPECT_GE(gap, shortest - kEarly) << "request " << k + 1 << " came too soon";
      EXPECT_LE(gap, longest + kLate) << "request " << k + 1 << " came too late";
    }

    sim->clear_fault("/api/v3/depth");
    ASSERT_TRUE(wait_until([&] {
      auto lock = client->test_lock_book();
      return client->book_symbol == c.symbol && client->last_update_id > 0;
    }, 20s)) << "the book did not load once the route answered";
    if (!c.shown) continue;  // nothing asks for a hidden quiet book once it is loaded

    // The route fails again after a load that filled the book; a gap in the diffs asks for it.
    const size_t filled_at = of_symbol().size();
    sim->set_fault("/api/v3/depth", down);
    sim->skip_depth(c.symbol, {{1.0, 1.0}}, {});
    auto first_failed = [&] {
      asked = of_symbol();
      for (size_t i = filled_at; i < asked.size(); ++i)
        if (asked[i].status == 503) return i;
      return asked.size();
    };
    size_t i = 0;
    ASSERT_TRUE(wait_until([&] {
      i = first_failed();
      return i + 1 < asked.size();
    }, 20s)) << "not asked for again";
    ASSERT_EQ(asked[i - 1].status, 200);  // the load before it filled the book
    const ms gap = gap_of(asked[i], asked[i + 1]);
    EXPECT_GE(gap, step(1).first - kEarly);
    EXPECT_LE(gap, step(1).second + kLate) << "the steps did not start again from the second";
  }
}

// A load that waits out the exchange's ban looks at the want again before it is sent: hidden or
// left for another symbol meanwhile, the book is not asked for when the ban ends. The book asked
// for next is the only one sent.
TEST_F(StreamTest, WantWithdrawnDuringABanSendsNothingWhenTheBanEnds) {
  struct Case {
    const char* name;
    bool switch_chart;  // else the book is hidden, and shown again after the ban
    std::string asked_next;
  };
  const Case cases[] = {
      {"book hidden", false, "BTCUSDT"},
      {"chart moved to another symbol", true, "ETHUSDT"},
  };
  sim->set_depth_flow("BTCUSDT", SimDepthFlow::none);
  sim->set_depth_flow("ETHUSDT", SimDepthFlow::none);
  sim->set_rates(0, 2, 0);  // tickers keep the connection busy: no reconnect asks for the book
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop_stream();
    make_client();
    sim->clear_faults();
    set_chart("BTCUSDT", "1m", {});
    connect();
    SimFault banned;
    banned.status = 429;
    banned.retry_after_s = 3;
    banned.times = 1;
    sim->set_fault("/api/v3/depth", banned);
    const size_t before = depth_requests().size();
    client->set_ob_active(true);
    ASSERT_TRUE(wait_until([&] { return client->network_notice().find("429") != std::string::npos; }));
    ASSERT_EQ(depth_requests().size(), before + 1);  // the refused one; its retry waits out the ban

    if (c.switch_chart)
      client->sync_history("ETHUSDT", "1m");
    else
      client->set_ob_active(false);
    ASSERT_TRUE(wait_until([&] { return client->network_notice().empty(); }, 10s));
    std::this_thread::sleep_for(1500ms);  // a retry still sent would go out as the ban ends
    if (!c.switch_chart) client->set_ob_active(true);
    ASSERT_TRUE(book_of(c.asked_next));

    std::vector<SimRequest> after = depth_requests();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before + 1));
    EXPECT_EQ(after.size(), 1u);
    for (const auto& r : after) EXPECT_NE(r.target.find("symbol=" + c.asked_next), std::string::npos) << r.target;
  }
}

// The chart may move to another symbol while start-up loads its history. The book start-up loads,
// shown or hidden, is that of the symbol the chart shows once the history is in.
TEST_F(StreamTest, SwitchWhileStartUpLoadsHistoryGetsTheNewSymbolsBook) {
  sim->set_depth_flow("ETHUSDT", SimDepthFlow::none);  // no diff asks for its book
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "book shown" : "book hidden");
    stop_stream();
    make_client();
    set_chart("BTCUSDT", "1m", {});
    // Start-up's history request, answered once the chart has switched.
    const uint64_t klines = hold_next_history();
    if (shown) client->set_ob_active(true);
    stream_thread = std::thread([this] {  // as the application's client thread does
      client->init();
      client->run();
    });
    ASSERT_TRUE(wait_until([&] { return sim->requests("/api/v3/klines") > klines; }));
    client->sync_history("ETHUSDT", "1m");
    // The switch's own history comes first (and, shown, its want of the book right after it).
    ASSERT_TRUE(history_in());
    sim->release_held();
    EXPECT_TRUE(book_of("ETHUSDT"));
  }
}

// The interval may change too before a new symbol's history is in (the market switch is free
// again as soon as it has asked): the history that ends last is the interval's, whose switch did
// not change the symbol, yet the shown book still has to be asked for.
TEST_F(StreamTest, IntervalSwitchWhileTheNewSymbolsHistoryLoadsStillGetsItsBook) {
  sim->set_depth_flow("ETHUSDT", SimDepthFlow::none);  // no diff asks for its book
  set_chart("BTCUSDT", "1m", {});
  connect();
  client->set_ob_active(true);
  ASSERT_TRUE(book_of("BTCUSDT"));
  // The symbol switch's history request, answered after the interval switch's.
  const uint64_t klines = hold_next_history();
  client->sync_history("ETHUSDT", "1m");
  ASSERT_TRUE(wait_until([&] { return sim->requests("/api/v3/klines") > klines; }));
  client->sync_history("ETHUSDT", "5m");
  ASSERT_TRUE(history_in());
  sim->release_held();
  EXPECT_TRUE(book_of("ETHUSDT")) << "the book of the symbol switched to was never asked for";
}

TEST_F(StreamTest, DepthIsIgnoredWhileTheBookIsHidden) {
  set_chart("BTCUSDT", "1m", {});
  connect();
  sim->push_depth("BTCUSDT", {{5.0, 1.0}}, {});
  sim->push_ticker("BTCUSDT", 3);
  ASSERT_TRUE(wait_until([&] { return client->current_price == 3.0f; }));
  EXPECT_EQ(client->depth_applied, 0u);
  auto lock = client->test_lock_book();
  EXPECT_TRUE(client->bids.empty());
}

TEST_F(StreamTest, ShutdownIsPromptWhileTheServerIsSilent) {
  SimFault silent;
  silent.silence = true;
  sim->set_fault("stream", silent);
  sim->set_fault("/api/v3/klines", silent);
  set_chart("BTCUSDT", "1m", {});
  connect();
  client->sync_history("ETHUSDT", "1h");  // a history request hangs on the silent server
  std::this_thread::sleep_for(200ms);
  auto start = std::chrono::steady_clock::now();
  stop_stream();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, slowed(2s));
}

TEST_F(StreamTest, UnreachableServerIsRetriedAndShutdownStaysPrompt) {
  sim->stop();
  set_chart("BTCUSDT", "1m", {});
  start_stream();
  std::this_thread::sleep_for(300ms);
  auto start = std::chrono::steady_clock::now();
  stop_stream();
  EXPECT_LT(std::chrono::steady_clock::now() - start, slowed(1s));
  EXPECT_EQ(client->stream_connections, 0u);
}
