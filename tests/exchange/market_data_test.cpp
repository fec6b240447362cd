// Klines, symbol filters, price steps, the all-symbols list and depth snapshots.
#include <algorithm>
#include <cmath>
#include <thread>

#include "exchange/symbols.h"
#include "tests/exchange/sim_fixture.h"

using namespace std::chrono_literals;

using MarketDataTest = SimTest;

namespace {
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

TEST_F(MarketDataTest, KlinesWithoutEndHoldClosedCandlesOnly) {
  auto closed = client->fetch_klines("BTCUSDT", "1m", 0, 0);
  ASSERT_FALSE(closed.empty());
  EXPECT_LE(closed.back().time + 60'000, now_ms());
  int64_t end = now_ms();
  auto with_end = client->fetch_klines("BTCUSDT", "1m", 0, end);
  ASSERT_FALSE(with_end.empty());
  EXPECT_EQ(with_end.back().time, closed.back().time + 60'000);  // the open one is kept
  for (size_t i = 1; i < closed.size(); ++i) EXPECT_EQ(closed[i].time - closed[i - 1].time, 60'000);
  Candle expected = sim->candle_at("BTCUSDT", "1m", closed.front().time);
  EXPECT_DOUBLE_EQ(closed.front().close, expected.close);
}

// Over a slow network a reply the exchange built just before a minute's end is read just after
// it: the minute then under way is in the reply, partly, and is no closed candle. The request is
// sent about 0.8 s before the end and its reply held 2 s; a machine too busy to send it in time
// tries again at the next minute.
TEST_F(MarketDataTest, KlinesReadAfterAPeriodsEndHoldOnlyPeriodsEndedWhenAsked) {
  ASSERT_FALSE(client->fetch_klines("BTCUSDT", "1m", 0, 0).empty());  // the connection is open and kept
  SimFault slow;
  slow.delay_ms = 2000;
  sim->set_fault("/api/v3/klines", slow);
  bool across_the_end = false;
  for (int attempt = 0; attempt < 3 && !across_the_end; ++attempt) {
    const int64_t end = (now_ms() + 1000) / 60'000 * 60'000 + 60'000;  // a minute's end at least 1 s away
    ASSERT_TRUE(wait_until([&] { return now_ms() >= end - 800; }, 70s));
    sim->reset_counters();
    const std::vector<Candle> got = client->fetch_klines("BTCUSDT", "1m", 0, 0);
    const std::vector<SimRequest> log = sim->request_log();
    ASSERT_EQ(log.size(), 1u);
    ASSERT_FALSE(got.empty());
    across_the_end = log[0].wall_ms < end && now_ms() >= end;
    for (const Candle& c : got) {
      const Candle want = sim->candle_at("BTCUSDT", "1m", c.time);
      // Equal to within the decimal text the reply carries.
      auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); };
      EXPECT_TRUE(near(c.open, want.open) && near(c.high, want.high) && near(c.low, want.low) &&
                  near(c.close, want.close) && near(c.volume, want.volume))
          << "the minute opened at " << c.time << " has close " << c.close << " volume " << c.volume
          << ", the exchange's closed one " << want.close << " volume " << want.volume << "; the minute ended at "
          << end << ", the reply was built at " << log[0].wall_ms;
    }
    EXPECT_LE(got.back().time + 60'000, log[0].wall_ms);
  }
  EXPECT_TRUE(across_the_end) << "no request reached the exchange before a minute's end";
}

TEST_F(MarketDataTest, KlineTargetsCarryOnlyGivenBounds) {
  client->fetch_klines("BTCUSDT", "1h", 0, 0);
  client->fetch_klines("BTCUSDT", "1h", -5, 0);
  client->fetch_klines("BTCUSDT", "1h", 1000, 2000);
  std::vector<SimRequest> log;
  for (const SimRequest& r : sim->request_log())
    if (r.path != "/api/v3/time") log.push_back(r);  // the exchange's time, read for the first one
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=500");
  EXPECT_EQ(log[1].target, "/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=500");
  EXPECT_EQ(log[2].target, "/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=500&startTime=1000&endTime=2000");
}

TEST(FilterDecimals, AsTheExchangeWritesThem) {
  const std::pair<const char*, int> cases[] = {
      {"0.01000000", 2}, {"0.00001000", 5}, {"1.00000000", 0}, {"1", 0}, {"0.00010000", 4},
      {"0.00000001", 8}, {"10.00000000", 0}, {"0.50000000", 1},
      // The same values written with an exponent.
      {"1E-6", 6}, {"1.0e-3", 3}, {"2.5e-4", 5}, {"1e2", 0}, {"1e-8", 8},
      // Not a usable filter value.
      {"", 0}, {"abc", 0}, {"0", 0}, {"-0.01", 0}, {"NaN", 0}};
  for (const auto& [text, decimals] : cases) EXPECT_EQ(decimals_of(text), decimals) << text;
}

TEST_F(MarketDataTest, SymbolFiltersAndPriceSteps) {
  sim->set_route_body("/api/v3/exchangeInfo",
                      R"({"symbols":[{"symbol":"BTCUSDT","filters":[)"
                      R"({"filterType":"PRICE_FILTER","tickSize":"0.00010000"},)"
                      R"({"filterType":"LOT_SIZE","stepSize":"0.00100000"}]}]})");
  SymbolInfo info = client->symbol_info("BTCUSDT");
  EXPECT_DOUBLE_EQ(info.tick_size, 0.0001);
  EXPECT_EQ(info.price_decimals, 4);
  EXPECT_DOUBLE_EQ(info.step_size, 0.001);
  EXPECT_EQ(info.qty_decimals, 3);
  auto steps = client->price_steps("BTCUSDT");
  ASSERT_EQ(steps.size(), 7u);
  const double expected[] = {0.0001, 0.001, 0.01, 0.1, 1, 10, 100};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(steps[i], expected[i], expected[i] * 1e-9);
  client->price_steps("BTCUSDT");
  EXPECT_EQ(sim->requests("/api/v3/exchangeInfo"), 1u);
}

namespace {
// The exchange refuses the first request for filters (503), then serves a tick of 0.01.
void refuse_filters_once(ExchangeSim& sim) {
  sim.set_route_body("/api/v3/exchangeInfo",
                     R"({"symbols":[{"symbol":"BTCUSDT","filters":[)"
                     R"({"filterType":"PRICE_FILTER","tickSize":"0.01000000"}]}]})");
  SimFault refused;
  refused.status = 503;
  refused.times = 1;
  sim.set_fault("/api/v3/exchangeInfo", refused);
}
}  // namespace

// Filters that could not be read give the default steps without keeping them: a symbol the
// exchange lists later, or a request that failed once, gets its real steps when asked again.
TEST_F(MarketDataTest, DefaultStepsAreNotKeptWhenTheFiltersWereNotRead) {
  auto steps = client->price_steps("ZZZQQQUSDT");
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_DOUBLE_EQ(steps[0], 1e-8);
  client->symbol_info("ZZZQQQUSDT");
  EXPECT_EQ(sim->requests("/api/v3/exchangeInfo"), 2u);  // defaults are not cached
  client->price_steps("ZZZQQQUSDT");
  EXPECT_EQ(sim->requests("/api/v3/exchangeInfo"), 3u);  // nor are the steps made from them

  refuse_filters_once(*sim);
  EXPECT_DOUBLE_EQ(client->price_steps("BTCUSDT")[0], 1e-8);
  EXPECT_DOUBLE_EQ(client->price_steps("BTCUSDT")[0], 0.01);
  client->price_steps("BTCUSDT");
  EXPECT_EQ(sim->requests("/api/v3/exchangeInfo"), 5u);  // read once, then cached
}

// The UI's lookups never wait: the filters are fetched on a thread, a failed fetch is tried
// again after its pause, and asking every frame meanwhile sends nothing.
TEST_F(MarketDataTest, FiltersForTheUiAreFetchedAsideAndRetriedAfterAFailure) {
  client->symbol_info_retry = slowed(1s);
  refuse_filters_once(*sim);
  EXPECT_FALSE(client->price_steps_if_known("BTCUSDT"));
  ASSERT_TRUE(wait_until([&] { return sim->requests("/api/v3/exchangeInfo") == 1; }));
  for (int frame = 0; frame < 100; ++frame) {
    EXPECT_FALSE(client->price_steps_if_known("BTCUSDT"));
    EXPECT_FALSE(client->symbol_info_if_known("BTCUSDT"));
  }
  ASSERT_TRUE(wait_until([&] { return client->price_steps_if_known("BTCUSDT").has_value(); }));
  EXPECT_DOUBLE_EQ(client->price_steps_if_known("BTCUSDT")->front(), 0.01);
  EXPECT_EQ(client->symbol_info_if_known("BTCUSDT")->price_decimals, 2);
  EXPECT_EQ(sim->requests("/api/v3/exchangeInfo"), 2u) << "the failed fetch and one retry";
}

TEST_F(MarketDataTest, TickerListKeepsUsdtSymbolsSortedAndIsReusedForThirtySeconds) {
  auto list = client->tickers();
  ASSERT_GT(list.size(), 10u);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& s = list[i].symbol;
    EXPECT_GT(s.size(), 4u);
    EXPECT_EQ(s.substr(s.size() - 4), "USDT");
    if (i > 0) {
      EXPECT_LT(list[i - 1].symbol, s);
    }
  }
  client->tickers();
  EXPECT_EQ(sim->requests("/api/v3/ticker/24hr"), 1u);
  {
    auto lock = client->test_lock_all_tickers();
    client->all_tickers_time -= 31'000'000'000LL;
  }
  client->tickers();
  EXPECT_EQ(sim->requests("/api/v3/ticker/24hr"), 2u);
  SimFault down;
  down.status = 503;
  sim->set_fault("/api/v3/ticker/24hr", down);
  {
    auto lock = client->test_lock_all_tickers();
    client->all_tickers_time -= 31'000'000'000LL;
  }
  EXPECT_EQ(client->tickers().size(), list.size());  // the previous list, however old
}

TEST_F(MarketDataTest, DepthSnapshotReplacesTheWholeBook) {
  {
    auto lock = client->test_lock_book();
    client->bids[1.0] = 5;
    client->asks[1e9] = 5;
  }
  client->load_depth_snapshot("BTCUSDT");
  auto lock = client->test_lock_book();
  EXPECT_EQ(client->last_update_id, sim->book_update_id("BTCUSDT"));
  EXPECT_GT(client->last_update_id, 0);
  EXPECT_EQ(client->bids.count(1.0), 0u);
  EXPECT_EQ(client->asks.count(1e9), 0u);
  EXPECT_FALSE(client->bids.empty());
  EXPECT_LT(client->bids.begin()->first, client->asks.begin()->first);
  EXPECT_EQ(client->book_symbol, "BTCUSDT");
}

TEST_F(MarketDataTest, SnapshotOfAnotherSymbolIsDropped) {
  client->load_depth_snapshot("ETHUSDT");  // the chart shows BTCUSDT
  auto lock = client->test_lock_book();
  EXPECT_EQ(client->last_update_id, 0);
  EXPECT_TRUE(client->bids.empty());
}
