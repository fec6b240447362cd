// Chart history: store seed, paging with its spacing, generations, symbol switches, older pages.
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "market/timeframes.h"
#include "prism/prism_bridge.h"
#include "tests/exchange/sim_fixture.h"

using namespace std::chrono_literals;

namespace {
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class HistoryTest : public SimTest {
 protected:
  // `count` one-minute candles of the local exchange whose newest one ends `minutes_ago` minutes
  // before the current minute, stamped with period ends as the store keeps them.
  std::vector<Candle> stored_minutes(const std::string& sym, int count, int minutes_ago) {
    int64_t now_open = now_ms() / 60'000 * 60'000;
    std::vector<Candle> out;
    for (int i = count - 1; i >= 0; --i) {
      int64_t open = now_open - int64_t{minutes_ago + i} * 60'000 - 60'000;
      Candle c = sim->candle_at(sym, "1m", open);
      c.time = open + 60'000;
      out.push_back(c);
    }
    return out;
  }

  // Waits until the chart holds at least `count` candles (a loaded list of 300 periods: 299).
  bool chart_holds(size_t count) {
    return wait_until([&] {
      auto lock = client->test_lock_candles();
      return client->candles.size() >= count;
    });
  }

  std::vector<SimRequest> kline_requests() {
    std::vector<SimRequest> out;
    for (const auto& r : sim->request_log())
      if (r.path == "/api/v3/klines") out.push_back(r);
    return out;
  }

  // How many of `list`'s candles are not `sym`'s of `interval`; `stamp` is what the list adds to
  // each open time (the store keeps period ends).
  size_t foreign_candles(const std::vector<Candle>& list, const std::string& sym, const std::string& interval,
                         int64_t stamp) {
    size_t foreign = 0;
    for (const Candle& k : list)
      if (std::abs(k.close - sim->candle_at(sym, interval, k.time - stamp).close) > 1e-9 * std::abs(k.close))
        ++foreign;
    return foreign;
  }

};
}  // namespace

TEST_F(HistoryTest, StoreSeedThenPagesCloseAGapWithSpacedRequests) {
  bridge.store().merge("BTCUSDT", 1, stored_minutes("BTCUSDT", 300, 1200));
  client->attach_prism(&bridge);
  int64_t seeded_last = bridge.store().get_candles("BTCUSDT", 1, 1).back().time - 60'000;
  client->sync_history("BTCUSDT", "1m");
  // Done when the last page is applied and went back to the store; a loaded machine may take a
  // while after the third request's reply to get there.
  ASSERT_TRUE(wait_until(
      [&] {
        if (kline_requests().size() < 3) return false;
        int64_t newest = 0;
        {
          auto lock = client->test_lock_candles();
          if (client->candles.size() <= 1400) return false;
          newest = client->candles.back().time;
        }
        return bridge.store().last_time("BTCUSDT", 1) == newest + 60'000;
      },
      20s));
  std::this_thread::sleep_for(300ms);

  auto requests = kline_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].target.find("&startTime=" + std::to_string(seeded_last)), std::string::npos);
  for (size_t i = 1; i < requests.size(); ++i)
    EXPECT_GE(requests[i].steady_ns - requests[i - 1].steady_ns, 80'000'000);

  auto lock = client->test_lock_candles();
  ASSERT_GT(client->candles.size(), 1400u);
  for (size_t i = 1; i < client->candles.size(); ++i)
    ASSERT_EQ(client->candles[i].time - client->candles[i - 1].time, 60'000) << i;
  // The newest closed candle ends at the current minute (or the one before, when the minute
  // turned while the test ran).
  const int64_t minute = now_ms() / 60'000 * 60'000;
  EXPECT_TRUE(client->candles.back().time + 60'000 == minute || client->candles.back().time + 120'000 == minute)
      << client->candles.back().time;
  // The paged history went back to the store with period ends.
  EXPECT_EQ(bridge.store().last_time("BTCUSDT", 1), client->candles.back().time + 60'000);
}

TEST_F(HistoryTest, EmptyStorePagesFromThreeHundredPeriodsBackAndBuildsALiveCandle) {
  client->current_price = 123.5f;
  const int64_t hour_before = now_ms() / 3'600'000 * 3'600'000;
  client->sync_history("BTCUSDT", "1h");
  ASSERT_TRUE(wait_until([&] {
    auto lock = client->test_lock_candles();
    return client->live_valid;
  }));
  const int64_t hour_after = now_ms() / 3'600'000 * 3'600'000;
  auto requests = kline_requests();
  ASSERT_EQ(requests.size(), 1u);
  int64_t start = std::stoll(requests[0].target.substr(requests[0].target.find("startTime=") + 10));
  EXPECT_NEAR(static_cast<double>(start), static_cast<double>(now_ms() - 300LL * 3'600'000), 60'000);
  auto lock = client->test_lock_candles();
  EXPECT_GE(client->candles.size(), 299u);
  EXPECT_LE(client->candles.size(), 300u);
  // The open candle of the current hour (either one, when the hour turned while the test ran).
  EXPECT_TRUE(client->live_candle.time == hour_before || client->live_candle.time == hour_after)
      << client->live_candle.time;
  EXPECT_FLOAT_EQ(static_cast<float>(client->live_candle.close), 123.5f);
}

TEST_F(HistoryTest, RapidSwitchesLeaveOnlyTheNewestChart) {
  SimFault slow;
  slow.delay_ms = 250;
  sim->set_fault("/api/v3/klines", slow);
  client->sync_history("ETHUSDT", "1h");
  client->sync_history("SOLUSDT", "4h");
  ASSERT_TRUE(wait_until([&] {
    auto lock = client->test_lock_candles();
    return !client->candles.empty();
  }));
  std::this_thread::sleep_for(600ms);
  auto lock = client->test_lock_candles();
  EXPECT_EQ(client->symbol, "SOLUSDT");
  EXPECT_EQ(client->interval, "4h");
  for (const Candle& c : client->candles) {
    ASSERT_DOUBLE_EQ(c.close, sim->candle_at("SOLUSDT", "4h", c.time).close);
  }
}

TEST_F(HistoryTest, SymbolSwitchTakesTickerPriceAndClearsTheBook) {
  {
    auto lock = client->test_lock_tickers();
    client->ticker_map["ETHUSDT"] = {2500.0f, 1.0f};
  }
  client->load_depth_snapshot("BTCUSDT");
  client->current_price = 60000.0f;
  client->sync_history("BTCUSDT", "15m");  // interval only: price and book stay
  EXPECT_FLOAT_EQ(client->current_price, 60000.0f);
  {
    auto lock = client->test_lock_book();
    EXPECT_GT(client->last_update_id, 0);
  }
  client->sync_history("ETHUSDT", "15m");
  EXPECT_FLOAT_EQ(client->current_price, 2500.0f);
  {
    auto lock = client->test_lock_book();
    EXPECT_EQ(client->last_update_id, 0);
    EXPECT_TRUE(client->bids.empty());
  }
  client->sync_history("SOLUSDT", "15m");  // no ticker yet
  EXPECT_FLOAT_EQ(client->current_price, 0.0f);
  EXPECT_TRUE(client->resubscribe);
}

// Switching to an account on another symbol: nothing of the old symbol stays. A market order
// placed before the stream catches up fills at the new symbol's price, not the old one's.
TEST_F(HistoryTest, AccountSwitchTakesTheNewSymbolsMarket) {
  {
    auto lock = client->test_lock_tickers();
    client->ticker_map["ETHUSDT"] = {3000.0f, 1.0f};
  }
  client->load_depth_snapshot("BTCUSDT");
  client->current_price = 60150.0f;
  {
    auto lock = client->test_lock_candles();
    client->candles = {Candle{1000, 60000, 60200, 59900, 60150, 1}};
  }
  client->set_account(AccountKeys{"Sim", "", "", true});
  client->switch_chart_market({"ETHUSDT", "1h", {"ETHUSDT", "SOLUSDT"}});
  EXPECT_FLOAT_EQ(client->current_price, 3000.0f);
  {
    auto lock = client->test_lock_book();
    EXPECT_EQ(client->last_update_id, 0);
    EXPECT_TRUE(client->bids.empty());
  }
  {
    auto lock = client->test_lock_candles();
    EXPECT_EQ(client->symbol, "ETHUSDT");
    EXPECT_EQ(client->watchlist, (std::vector<std::string>{"ETHUSDT", "SOLUSDT"}));
    for (const Candle& c : client->candles) EXPECT_NE(c.close, 60150) << "a BTC candle stayed";
  }
  ASSERT_TRUE(client->place_local_market_order("ETHUSDT", "BUY", 0.1, 0, "", 0, NAN, NAN, 0));
  auto lock = client->test_lock_account();
  EXPECT_DOUBLE_EQ(client->orders.front().price, 3000.0);
}

// The new symbol's book is asked for once its depth stream is open (stream tests); none is here.
TEST_F(HistoryTest, SwitchWithOrderBookShownWaitsForTheStreamBeforeItsSnapshot) {
  client->book_active = true;
  client->sync_history("ETHUSDT", "1h");
  ASSERT_TRUE(wait_until([&] {
    auto lock = client->test_lock_candles();
    return client->candles.size() >= 299;
  }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim->requests("/api/v3/depth"), 0u);
}

TEST_F(HistoryTest, InvalidSymbolOrIntervalIsIgnored) {
  client->sync_history("eth/../x", "1h");
  client->sync_history("ETHUSDT", "2h");
  auto lock = client->test_lock_candles();
  EXPECT_EQ(client->symbol, "BTCUSDT");
  EXPECT_EQ(client->interval, "1h");
}

TEST_F(HistoryTest, LoadOlderPrependsAPageAndWritesTheCache) {
  client->sync_history("BTCUSDT", "1h");
  ASSERT_TRUE(chart_holds(299));
  std::this_thread::sleep_for(100ms);
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(folder.path().c_str()), 0);

  EXPECT_FALSE(client->load_older(0));
  EXPECT_TRUE(client->load_older(200));  // no cache folder: nothing written
  EXPECT_FALSE(std::filesystem::exists("cache/BTCUSDT_1h.bin"));
  std::filesystem::create_directory("cache");
  size_t before;
  {
    auto lock = client->test_lock_candles();
    before = client->candles.size();
  }
  EXPECT_TRUE(client->load_older(200));
  std::vector<Candle> cached;
  read_candle_cache("cache/BTCUSDT_1h.bin", cached);
  ASSERT_EQ(chdir(old_cwd), 0);

  auto lock = client->test_lock_candles();
  EXPECT_EQ(client->candles.size(), before + 500);
  ASSERT_EQ(cached.size(), client->candles.size());
  EXPECT_EQ(cached.front().time, client->candles.front().time);
  for (size_t i = 1; i < client->candles.size(); ++i)
    ASSERT_EQ(client->candles[i].time - client->candles[i - 1].time, 3'600'000);
}

// The chart went A -> B -> A while a page of older candles was on its way: the page belongs to the
// list that is gone and is dropped, not prepended to the newly loaded list of the same symbol and
// interval (where it could leave a hole).
TEST_F(HistoryTest, OlderPageFetchedForAListThatIsGoneIsDropped) {
  client->sync_history("BTCUSDT", "1h");
  ASSERT_TRUE(chart_holds(299));
  std::this_thread::sleep_for(100ms);
  int64_t first;
  {
    auto lock = client->test_lock_candles();
    first = client->candles.front().time;
  }
  // The page must still be on its way when the switches below are made, however long a loaded
  // machine takes to get from its request to them.
  SimFault slow;
  slow.delay_ms = static_cast<int>(slowed(std::chrono::milliseconds(1500)).count());
  slow.times = 1;
  sim->set_fault("/api/v3/klines", slow);
  std::atomic<int> added{-1};
  std::thread older([&] { added = client->load_older(200) ? 1 : 0; });
  ASSERT_TRUE(wait_until([&] {
    for (const auto& r : kline_requests())
      if (r.target.find("&endTime=" + std::to_string(first - 1)) != std::string::npos) return true;
    return false;
  }));
  client->sync_history("ETHUSDT", "1h");
  client->sync_history("BTCUSDT", "1h");
  ASSERT_TRUE(chart_holds(299));
  older.join();

  EXPECT_EQ(added, 0);
  auto lock = client->test_lock_candles();
  EXPECT_LE(client->candles.size(), 301u);
  EXPECT_GE(client->candles.front().time, first) << "a candle of the page fetched for the list that is gone";
}

// A page of older candles is on its way (the local exchange holds its reply) while something else
// happens to the chart's list. The page joins the list it was fetched for, which still starts just
// after it, and no other: an account switch to an account on the same market seeds the list anew
// from the store after the page was asked for, and the page must not join that list, where it
// would leave a hole; nor a list that another older page joined first. Candles joining the list at
// its newer end, or a re-sync that keeps the list, leave it the list the page was fetched for.
TEST_F(HistoryTest, OlderPageJoinsOnlyTheListItWasFetchedFor) {
  enum class Meanwhile { switch_seeding_from_store, switch_keeping_the_list, closed_candle, open_candle, older_page };
  struct Case {
    const char* name;
    const char* symbol;  // one of its own where history is stored: no case seeds from another's
    bool stored;         // the chart's history is stored (the store seeds the list)
    Meanwhile meanwhile;
    bool joins;
  };
  const Case cases[] = {
      {"switch to the same market, seeded anew", "BTCUSDT", true, Meanwhile::switch_seeding_from_store, false},
      {"switch to the same market, nothing stored", "ETHUSDT", false, Meanwhile::switch_keeping_the_list, true},
      {"a closed candle appended", "BNBUSDT", true, Meanwhile::closed_candle, true},
      {"the open candle updated", "SOLUSDT", true, Meanwhile::open_candle, true},
      {"another older page joined first", "ETHUSDT", false, Meanwhile::older_page, false},
  };
  constexpr int64_t kMinute = 60'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_client();
    sim->clear_faults();
    const ChartMarket market{c.symbol, "1m", {c.symbol}};
    // Stored up to a few minutes ago: the list the store seeds is short of now until the page that
    // pages it up to now has come in.
    int64_t stored_to = 0;
    if (c.stored) {
      bridge.store().merge(c.symbol, 1, stored_minutes(c.symbol, 300, 5));
      stored_to = bridge.store().last_time(c.symbol, 1);
      client->attach_prism(&bridge);
    }
    client->switch_chart_market(market);
    // Paged up to now (and handed back to the store); then the user scrolled back one page.
    ASSERT_TRUE(wait_until([&] {
      int64_t newest;
      {
        auto lock = client->test_lock_candles();
        if (client->candles.size() < 299) return false;
        newest = client->candles.back().time;
      }
      return !c.stored || (newest + kMinute > stored_to && bridge.store().last_time(c.symbol, 1) == newest + kMinute);
    }));
    ASSERT_TRUE(client->load_older(200));
    int64_t first, newest;
    size_t before;
    {
      auto lock = client->test_lock_candles();
      first = client->candles.front().time;
      newest = client->candles.back().time;
      before = client->candles.size();
    }

    SimFault hold;
    hold.hold = true;
    hold.times = 1;
    sim->set_fault("/api/v3/klines", hold);
    // A busy store holds the switch's history thread back before it replaces the list, so the
    // switch is made before the page is asked for and its new list lands after.
    std::unique_lock store_busy(bridge.store().mutex(), std::defer_lock);
    if (c.meanwhile == Meanwhile::switch_seeding_from_store) {
      store_busy.lock();
      client->switch_chart_market(market);
    }
    std::atomic<int> added{-1};
    std::thread older([&] { added = client->load_older(200) ? 1 : 0; });
    EXPECT_TRUE(wait_until([&] { return sim->held_replies() == 1; })) << "the older page was not asked for";
    std::string lower(c.symbol);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto kline = [&](int64_t open, bool closed) {
      return R"({"stream":")" + lower + R"(@kline_1m","data":{"e":"kline","s":")" + c.symbol + R"(","k":{"t":)" +
             std::to_string(open) + R"(,"i":"1m","o":"2","h":"3","l":"1","c":"2.5","v":"9","x":)" +
             (closed ? "true" : "false") + "}}}";
    };
    int64_t front = first - 500 * kMinute;  // the page's first candle, or the other page's
    switch (c.meanwhile) {
      case Meanwhile::switch_seeding_from_store:
        store_busy.unlock();
        EXPECT_TRUE(wait_until([&] {
          auto lock = client->test_lock_candles();
          front = client->candles.front().time;
          return front != first;
        })) << "the list was not seeded anew";
        break;
      case Meanwhile::switch_keeping_the_list: client->switch_chart_market(market); break;
      case Meanwhile::closed_candle: client->handle_stream_message(kline(newest + kMinute, true)); break;
      case Meanwhile::open_candle: client->handle_stream_message(kline(newest, false)); break;
      case Meanwhile::older_page: EXPECT_TRUE(client->load_older(200)); break;
    }
    sim->release_held();
    older.join();

    EXPECT_EQ(added, c.joins ? 1 : 0);
    auto lock = client->test_lock_candles();
    for (size_t i = 1; i < client->candles.size(); ++i)
      ASSERT_EQ(client->candles[i].time - client->candles[i - 1].time, kMinute) << "a hole before candle " << i;
    EXPECT_EQ(client->candles.front().time, front);
    if (front < first) EXPECT_GE(client->candles.size(), before + 500);
    if (c.meanwhile == Meanwhile::closed_candle) EXPECT_EQ(client->candles.back().time, newest + kMinute);
    if (c.meanwhile == Meanwhile::open_candle) EXPECT_DOUBLE_EQ(client->candles.back().close, 2.5);
  }
}

// The chart may move to another symbol or interval while start-up back-fills the store, a few
// seconds on a real network. Whichever history ends last, the chart named after the market
// switched to holds that market's candles only, and the store keeps each symbol's candles under
// its own name and interval.
TEST_F(HistoryTest, SwitchWhileStartUpBackfillsKeepsEachSymbolsCandlesUnderItsName) {
  struct Case {
    const char* name;
    const char* from;         // the chart's symbol at start-up, on 1h
    const char* to;           // the symbol switched to
    const char* to_interval;  // the interval switched to
    bool switch_first;        // the switch's history is in before start-up's back-fill ends
  };
  const Case cases[] = {
      {"the switch's history ends first", "BTCUSDT", "ETHUSDT", "1h", true},
      {"start-up ends first, the switch's history last", "BNBUSDT", "SOLUSDT", "1h", false},
      {"an interval switch whose history ends first", "BTCUSDT", "BTCUSDT", "4h", true},
  };
  SimFault hold;
  hold.hold = true;
  hold.times = 1;
  // The switch's history that ends first still comes late, as over a real network.
  SimFault late;
  late.delay_ms = 2000;
  late.times = 1;
  auto row = [&](const Case& c, PrismBridge& run) {
    {
      auto lock = client->test_lock_candles();
      client->symbol = c.from;
      client->interval = "1h";
      client->watchlist = {c.from};
    }
    // Start-up's first back-fill request is held: the switch comes while the store fills.
    sim->set_fault("/api/v3/klines", hold);
    std::thread start_up([&] { client->init(); });
    const bool start_up_held = wait_until([&] { return sim->held_replies() == 1; });
    sim->set_fault("/api/v3/klines", c.switch_first ? late : hold);  // the switch's own history request
    client->sync_history(c.to, c.to_interval);
    const int to_minutes = timeframe_minutes(c.to_interval);
    // The switch's history is in: on the chart, which the switch emptied, and handed back to the
    // row's own store, where start-up's back-fill (held, or of another symbol) has not put it.
    auto switch_in = [&] {
      {
        auto lock = client->test_lock_candles();
        if (client->candles.size() < 299) return false;
      }
      return run.store().last_time(c.to, to_minutes) > 0;
    };
    bool switch_history_in = false;
    if (c.switch_first) {
      switch_history_in = wait_until(switch_in);
      sim->release_held();
      start_up.join();
    } else {
      const bool both_held = wait_until([&] { return sim->held_replies() == 2; });
      sim->release_held(std::string("symbol=") + c.from);
      start_up.join();
      sim->release_held();
      switch_history_in = both_held && wait_until(switch_in);
    }
    ASSERT_TRUE(start_up_held) << "start-up's back-fill asked for no candles";
    ASSERT_TRUE(switch_history_in) << "the switch's history did not come in";

    {
      auto lock = client->test_lock_candles();
      EXPECT_EQ(client->symbol, c.to);
      EXPECT_EQ(client->interval, c.to_interval);
      EXPECT_GE(client->candles.size(), 299u);
      EXPECT_EQ(foreign_candles(client->candles, c.to, c.to_interval, 0), 0u)
          << "on the chart named " << c.to << " " << c.to_interval;
    }
    const std::pair<const char*, const char*> markets[] = {{c.from, "1h"}, {c.to, c.to_interval}};
    for (const auto& [sym, iv] : markets) {
      const int minutes = timeframe_minutes(iv);
      const std::vector<Candle> stored = run.store().get_candles(sym, minutes, INT32_MAX);
      EXPECT_FALSE(stored.empty()) << sym << " " << iv;
      EXPECT_EQ(foreign_candles(stored, sym, iv, int64_t{minutes} * 60'000), 0u)
          << "in the store under " << sym << " " << iv;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->clear_faults();
    // A bridge and store of the row's own: a row before it back-filled its markets, among them the
    // one a later row switches to.
    PrismBridge run;
    make_client();
    client->attach_prism(&run);
    row(c, run);
    run.stop();
    client.reset();  // before the bridge its threads fed
  }
}

TEST(CandleCache, PartialTrailingRecordIsIgnored) {
  TempFolder dir;
  std::vector<Candle> list = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  write_candle_cache(dir.path() + "c.bin", list);
  {
    std::FILE* f = std::fopen((dir.path() + "c.bin").c_str(), "ab");
    std::fputs("xyz", f);
    std::fclose(f);
  }
  std::vector<Candle> back;
  read_candle_cache(dir.path() + "c.bin", back);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].time, 7);
  EXPECT_DOUBLE_EQ(back[1].volume, 12);
  std::vector<Candle> untouched = list;
  read_candle_cache(dir.path() + "missing.bin", untouched);
  EXPECT_EQ(untouched.size(), 2u);
  // One that exists but can't be read (a folder in its place) is no empty cache either.
  std::filesystem::create_directory(dir.path() + "folder.bin");
  testing::internal::CaptureStderr();
  read_candle_cache(dir.path() + "folder.bin", untouched);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot read"), std::string::npos);
  EXPECT_EQ(untouched.size(), 2u);
}

TEST_F(HistoryTest, StartUpBackfillsTheWatchListThenLoadsTheChart) {
  client->attach_prism(&bridge);
  {
    auto lock = client->test_lock_candles();
    client->symbol = "ETHUSDT";
    client->interval = "1h";
    client->watchlist = {"BTCUSDT", "ETHUSDT", "bad/name"};
  }
  client->init();
  for (const char* sym : {"BTCUSDT", "ETHUSDT"})
    for (int16_t minutes : kTimeframeMinutes) EXPECT_TRUE(bridge.store().has_history(sym, minutes)) << sym << minutes;
  {
    auto lock = client->test_lock_candles();
    EXPECT_GE(client->candles.size(), 299u);
  }
  // The chart symbol's book is asked for once its depth stream is open; none is here.
  EXPECT_EQ(sim->requests("/api/v3/depth"), 0u);
  for (const auto& r : sim->request_log()) EXPECT_EQ(r.target.find("bad"), std::string::npos);
}
