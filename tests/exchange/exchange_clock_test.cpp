// The machine's clock seconds off the exchange's: which klines are closed, the chart's live
// candle, start-up's back-fill and the signed requests' window all go by the exchange's clock,
// read from the exchange once and not again for every request. The local exchange's clock is set
// off the machine's by each row's offset.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "prism/prism_bridge.h"
#include "tests/exchange/sim_fixture.h"

using namespace std::chrono_literals;

namespace {

constexpr int64_t kMin = 60'000;

int64_t machine_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Prices as the exchange's replies carry them (decimal text): equal to within the last digit.
::testing::AssertionResult same_candle(const Candle& got, const Candle& want) {
  auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); };
  if (got.time == want.time && near(got.open, want.open) && near(got.high, want.high) && near(got.low, want.low) &&
      near(got.close, want.close) && near(got.volume, want.volume))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at " << got.time << ": got o " << got.open << " h " << got.high << " l "
                                       << got.low << " c " << got.close << " v " << got.volume << ", the exchange's o "
                                       << want.open << " h " << want.high << " l " << want.low << " c " << want.close
                                       << " v " << want.volume;
}

std::vector<SimRequest> requests_of(const ExchangeSim& sim, const std::string& path) {
  std::vector<SimRequest> out;
  for (const SimRequest& r : sim.request_log())
    if (r.path == path) out.push_back(r);
  return out;
}

// Every candle the bridge handed to the engine, with the exchange's time it was handed at.
class HandedMinutes {
 public:
  void watch(PrismBridge& bridge, int64_t exchange_offset) {
    bridge.emitted_hook = [this, exchange_offset](const std::string&, int16_t minutes, const Candle& c) {
      if (minutes != 1) return;
      std::lock_guard lock(mutex_);
      newest_ = std::max(newest_, c.time);
      last_at_ = machine_ms() + exchange_offset;
    };
  }
  int64_t newest() {
    std::lock_guard lock(mutex_);
    return newest_;
  }
  int64_t last_at() {
    std::lock_guard lock(mutex_);
    return last_at_;
  }

 private:
  std::mutex mutex_;
  int64_t newest_ = 0;   // the newest minute handed, as its end
  int64_t last_at_ = 0;  // when the last one was handed
};

// The exchange's clock runs GetParam() ms ahead of the machine's: negative, the machine's clock
// is ahead of the exchange's.
class ClockOffsetTest : public SimTest, public ::testing::WithParamInterface<int64_t> {
 protected:
  ExchangeSimConfig sim_config() override {
    ExchangeSimConfig c = SimTest::sim_config();
    c.clock_offset_ms = GetParam();
    return c;
  }

  // The local exchange's clock.
  int64_t exchange_ms() const { return machine_ms() + GetParam(); }

  // Around the next minute's end of the exchange, at least `lead` away, the stretch in which the
  // two clocks disagree about which minute is under way, on the exchange's clock: between the
  // exchange's minute end and the machine's.
  struct Disagreement {
    int64_t from, to;
  };
  Disagreement next_disagreement(int64_t lead) const {
    const int64_t offset = GetParam();
    const int64_t earliest = exchange_ms() + lead - std::min<int64_t>(0, offset);
    const int64_t exchange_end = (earliest + kMin - 1) / kMin * kMin;
    const int64_t machine_end = exchange_end + offset;  // the machine's minute end on the exchange's clock
    return {std::min(exchange_end, machine_end), std::max(exchange_end, machine_end)};
  }

  bool wait_for_exchange_time(int64_t at) {
    return wait_until([&] { return exchange_ms() >= at; }, 70s);
  }

  void set_keys(const std::string& secret = "vx-sim-secret") {
    auto lock = client->test_lock_account();
    client->api_key = "vx-sim-key";
    client->secret = secret;
  }
};

std::string row_name(const ::testing::TestParamInfo<int64_t>& info) {
  const int64_t s = std::abs(info.param) / 1000;
  return "Machine" + std::to_string(s) + (info.param < 0 ? "sAhead" : "sBehind");
}

}  // namespace

// Klines asked for in the last moments before a minute's end, by the exchange's clock and by the
// machine's, hold only the minutes the exchange had closed when it built the reply, each equal to
// the exchange's whole candle, and every one of those (a missing one would be a hole). The replies
// are held a second, so each is read after the minute's end. Between the two ends the chart
// history is loaded: its list holds only closed minutes, none of them changed by the live price,
// and its live candle is the minute under way at the exchange. A step the busy machine did not
// take in its moment is taken again at the next minute.
TEST_P(ClockOffsetTest, KlinesAndTheChartNearAMinutesEndHoldOnlyTheExchangesClosedMinutes) {
  const float live_price = 1.5f;  // far from the market's: a closed candle given it shows
  client->current_price = live_price;
  SimFault slow;
  slow.delay_ms = 1000;
  struct Fetched {
    const char* when;
    std::vector<Candle> got;
    int64_t built = 0;  // on the exchange's clock
  };
  std::vector<Fetched> fetched;
  bool before_earlier_end = false, before_later_end = false, chart_checked = false;
  for (int attempt = 0; attempt < 4 && !(before_earlier_end && before_later_end && chart_checked); ++attempt) {
    const Disagreement between = next_disagreement(2000);
    auto fetch_before = [&](int64_t end, const char* when) {
      ASSERT_TRUE(wait_for_exchange_time(end - 800));
      sim->set_fault("/api/v3/klines", slow);
      sim->reset_counters();
      std::vector<Candle> got = client->fetch_klines("BTCUSDT", "1m", 0, 0);
      const std::vector<SimRequest> asked = requests_of(*sim, "/api/v3/klines");
      sim->clear_faults();
      ASSERT_EQ(asked.size(), 1u);
      if (asked[0].wall_ms < end - 1000 || asked[0].wall_ms >= end) return;  // not in its moment
      ASSERT_FALSE(got.empty());
      fetched.push_back({when, std::move(got), asked[0].wall_ms});
      (end == between.from ? before_earlier_end : before_later_end) = true;
    };
    if (!before_earlier_end) fetch_before(between.from, "before the earlier minute's end");
    if (HasFatalFailure()) return;

    if (!chart_checked) {
      ASSERT_TRUE(wait_for_exchange_time(between.from + 300));
      int32_t generation = 0;
      {
        auto lock = client->test_lock_candles();
        client->symbol = "BTCUSDT";
        client->interval = "1m";
        client->candles.clear();
        client->live_valid = false;
        generation = client->history_generation;
      }
      sim->reset_counters();
      const int64_t started = exchange_ms();
      client->load_history("BTCUSDT", "1m", generation);
      const std::vector<SimRequest> asked = requests_of(*sim, "/api/v3/klines");
      ASSERT_EQ(asked.size(), 1u);
      if (started >= between.from && asked[0].wall_ms < between.to) {
        chart_checked = true;
        std::vector<Candle> list;
        Candle live;
        bool live_valid = false;
        client->copy_candles(list, live, live_valid);
        ASSERT_FALSE(list.empty());
        EXPECT_LE(list.back().time + kMin, asked[0].wall_ms) << "the chart holds a minute still under way";
        EXPECT_TRUE(live_valid);
        EXPECT_EQ(live.time, asked[0].wall_ms / kMin * kMin) << "the live candle is not the exchange's minute";
        EXPECT_FLOAT_EQ(static_cast<float>(live.close), live_price);
        ASSERT_TRUE(wait_for_exchange_time(list.back().time + kMin));
        for (const Candle& c : list) EXPECT_TRUE(same_candle(c, sim->candle_at("BTCUSDT", "1m", c.time)));
      }
    }

    if (!before_later_end) fetch_before(between.to, "before the later minute's end");
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(before_earlier_end && before_later_end && chart_checked)
      << "the busy machine missed a step's moment at every minute";
  for (const Fetched& f : fetched) {
    SCOPED_TRACE(f.when);
    const int64_t newest_closed_end = f.built / kMin * kMin;
    EXPECT_EQ(f.got.back().time + kMin, newest_closed_end)
        << "the reply was built at " << f.built << " on the exchange's clock";
    ASSERT_TRUE(wait_for_exchange_time(f.got.back().time + kMin));
    for (const Candle& c : f.got) EXPECT_TRUE(same_candle(c, sim->candle_at("BTCUSDT", "1m", c.time)));
  }
}

// Start-up near a minute's end: the back-fill stores only minutes the exchange had closed, each
// the exchange's whole candle, and hands the engine every one it stored. The exchange's time is
// read once, before the back-fill's first request, and not again for any request after it.
TEST_P(ClockOffsetTest, StartUpNearAMinutesEndStoresAndHandsOnOnlyTheExchangesClosedMinutes) {
  bool in_between = false;
  for (int attempt = 0; attempt < 4 && !in_between; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    TempFolder data;
    set_exe_dir_override(data.path());
    HandedMinutes handed;
    PrismBridge run;  // a fresh one for each start
    handed.watch(run, GetParam());
    testing::internal::CaptureStdout();
    run.load({"BTCUSDT"});
    testing::internal::GetCapturedStdout();
    make_client(false);  // start-up reads the exchange's time
    client->attach_prism(&run);
    {
      auto lock = client->test_lock_candles();
      client->symbol = "BTCUSDT";
      client->interval = "1h";
      client->watchlist = {"BTCUSDT"};
    }
    const Disagreement between = next_disagreement(1000);
    ASSERT_TRUE(wait_for_exchange_time(between.from + 300));
    sim->reset_counters();
    const int64_t started = exchange_ms();
    client->init();
    const std::vector<SimRequest> log = sim->request_log();
    run.stop();
    const std::vector<Candle> stored = run.store().get_candles("BTCUSDT", 1, 1000);
    client.reset();  // before the bridge its threads fed

    int64_t minute_built = -1;  // the back-fill's one-minute request, on the exchange's clock
    for (const SimRequest& r : log)
      if (r.path == "/api/v3/klines" && r.target.find("interval=1m&") != std::string::npos) {
        minute_built = r.wall_ms;
        break;
      }
    ASSERT_GE(minute_built, 0);
    in_between = started >= between.from && minute_built < between.to && handed.last_at() < between.to;
    if (!in_between) continue;

    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().path, "/api/v3/time");
    EXPECT_EQ(requests_of(*sim, "/api/v3/time").size(), 1u) << "of " << log.size() << " requests";
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back().time, minute_built / kMin * kMin)
        << "the newest stored minute is not the newest the exchange had closed at " << minute_built;
    EXPECT_EQ(handed.newest(), stored.back().time) << "a stored minute was not handed to the engine";
    ASSERT_TRUE(wait_for_exchange_time(stored.back().time));
    for (const Candle& c : stored) {
      Candle want = sim->candle_at("BTCUSDT", "1m", c.time - kMin);
      want.time = c.time;
      EXPECT_TRUE(same_candle(c, want));
    }
  }
  set_exe_dir_override(folder.path());
  EXPECT_TRUE(in_between) << "no start-up's back-fill fell between the two clocks' minute ends";
}

// Signed requests carry the exchange's time: the account and its orders are read, and each
// request's timestamp is the exchange's time it was sent at. The exchange's time was read once
// (as start-up reads it), and not again for them nor the klines after them.
TEST_P(ClockOffsetTest, SignedRequestsAreAcceptedAndTheExchangesTimeIsReadOnce) {
  sim->set_balances({{"USDT", "100.00000000", "20.00000000"}, {"BTC", "0.50000000", "0.00000000"}});
  set_keys();
  const int32_t generation = client->account_generation;
  client->sync_account(generation);
  client->sync_orders(generation);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(client->fetch_klines("BTCUSDT", "1m", 0, 0).empty());
  client->sync_account(generation);

  int signed_requests = 0;
  const std::regex timestamp(R"([?&]timestamp=(\d+))");
  for (const SimRequest& r : sim->request_log())
    if (!r.api_key.empty()) {
      ++signed_requests;
      EXPECT_EQ(r.status, 200) << r.path;
      // The exchange's window allows seconds either way: a machine's time inside it is not enough.
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.target, m, timestamp)) << r.target;
      EXPECT_NEAR(static_cast<double>(std::stoll(m[1].str())), static_cast<double>(r.wall_ms), 1000)
          << r.path << ": the timestamp is not the exchange's time it was read at";
    }
  EXPECT_GE(signed_requests, 5);
  EXPECT_EQ(sim->counters().signature_failures, 0u);
  const AccountFunds funds = client->funds();
  EXPECT_DOUBLE_EQ(funds.usdt, 120);
  ASSERT_EQ(funds.balances.size(), 1u);
  EXPECT_EQ(funds.balances[0].asset, "BTC");
  EXPECT_EQ(sim->requests("/api/v3/time"), 1u);
}

INSTANTIATE_TEST_SUITE_P(MachineClockOff, ClockOffsetTest, ::testing::Values(-3000, -10000, 3000, 10000),
                         row_name);

namespace {
// The machine's clock a few seconds ahead of the exchange's.
template <int64_t kMachineAheadMs>
class MachineAheadTest : public SimTest {
 protected:
  ExchangeSimConfig sim_config() override {
    ExchangeSimConfig c = SimTest::sim_config();
    c.clock_offset_ms = -kMachineAheadMs;
    return c;
  }
  int64_t exchange_ms() const { return machine_ms() - kMachineAheadMs; }
};
using ClockMovedTest = MachineAheadTest<3000>;
using WeightMinuteTest = MachineAheadTest<10'000>;
}  // namespace

// The exchange counts request weight per minute of its clock. The weight allowed is used up
// before the machine's minute ends, 10 s before the exchange's: from the machine's new minute
// until the exchange's, nothing is sent, where the exchange would count it in the used-up minute.
// Once the exchange's minute has ended, requests go out again.
TEST_F(WeightMinuteTest, RequestWeightIsCountedInTheExchangesMinutes) {
  auto sent = [&] { return sim->requests("/api/v3/ticker/24hr"); };
  auto fetch = [&] { return client->fetch_tickers(); };  // weight 80 of the 6000 a minute allows
  bool in_time = false;
  for (int attempt = 0; attempt < 4 && !in_time; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    make_client();
    ASSERT_FALSE(client->fetch_klines("BTCUSDT", "1m", 0, 0).empty());  // the exchange's time is read here
    const int64_t exchange_end = (exchange_ms() + 10'000 + 30'000 + kMin - 1) / kMin * kMin;
    const int64_t machine_end = exchange_end - 10'000;  // on the exchange's clock
    ASSERT_TRUE(wait_until([&] { return exchange_ms() >= machine_end - 30'000; }, 70s));
    bool held_back = false;
    for (int i = 0; i < 100 && !held_back; ++i) {
      const uint64_t before = sent();
      fetch();
      held_back = sent() == before;
    }
    ASSERT_TRUE(held_back) << "the client never held back";
    if (exchange_ms() >= machine_end - 200) continue;  // the machine's minute ended meanwhile
    ASSERT_TRUE(wait_until([&] { return exchange_ms() >= machine_end + 500; }, 40s));
    const uint64_t at_machines_minute = sent();
    for (int i = 0; i < 10; ++i) fetch();
    if (exchange_ms() >= exchange_end - 200) continue;  // the exchange's minute ended meanwhile
    in_time = true;
    EXPECT_EQ(sent(), at_machines_minute) << "requests were sent in the exchange's used-up minute";
    for (const SimRequest& r : sim->request_log()) EXPECT_NE(r.status, 429) << r.target << " at " << r.wall_ms;
    EXPECT_TRUE(wait_until([&] { return !fetch().empty(); }, 20s)) << "requests stay held after the minute";
    EXPECT_GE(exchange_ms(), exchange_end);
  }
  EXPECT_TRUE(in_time) << "the busy machine missed the stretch between the two minute ends";
}

// The machine's clock moved after the exchange's time was read (set by hand, corrected by the
// system; here the exchange's time route tells the machine's own time until the refusal): a
// signed request refused for its timestamp reads the exchange's time again and is sent once more.
// No more than once, and only for that refusal.
TEST_F(ClockMovedTest, ARequestRefusedForItsTimestampReadsTheTimeAgainAndIsSentOnceMore) {
  struct Case {
    const char* name;
    bool time_right_again;  // the time route tells the exchange's time again before the request
    const char* secret;
    int status;
    uint64_t account_requests, time_requests, refusals;
  } cases[] = {
      {"the time read again is right", true, "vx-sim-secret", 200, 2, 2, 1},
      {"the time read again is as wrong", false, "vx-sim-secret", 400, 2, 2, 2},
      {"refused for its signature", true, "not-the-secret", 400, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_client(false);
    sim->reset_counters();
    sim->set_route_body("/api/v3/time", nlohmann::json{{"serverTime", machine_ms()}}.dump());
    ASSERT_FALSE(client->fetch_klines("BTCUSDT", "1m", 0, 0).empty());  // the time is first needed here
    ASSERT_TRUE(wait_until([&] { return client->clock_readings >= 1; }));  // and read meanwhile
    if (c.time_right_again) sim->set_route_body("/api/v3/time", "");
    {
      auto lock = client->test_lock_account();
      client->api_key = "vx-sim-key";
      client->secret = c.secret;
    }
    const HttpResponse res = client->signed_request("GET", "/api/v3/account", "");
    sim->set_route_body("/api/v3/time", "");
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(sim->requests("/api/v3/account"), c.account_requests);
    EXPECT_EQ(sim->requests("/api/v3/time"), c.time_requests);
    EXPECT_EQ(sim->counters().signature_failures, c.refusals);
  }
}

namespace {
// An exchange whose clock runs with the machine's.
class ClockReadingTest : public SimTest {
 protected:
  int64_t exchange_ms() const { return machine_ms(); }
};
}  // namespace

// The exchange may read its clock anywhere in a reading's round trip: here at its very end, the
// time's reply held 1.5 s, so the client's reading runs 750 ms ahead of the exchange. Klines asked
// for within that doubt before a minute's end still hold only the minutes the exchange had closed
// when it built the reply. A busy machine that misses the moment tries the next minute.
TEST_F(ClockReadingTest, KlinesAskedForWithinAReadingsDoubtHoldOnlyClosedMinutes) {
  make_client(false);
  SimFault slow;
  slow.delay_ms = 1500;
  sim->set_fault("/api/v3/time", slow);
  sim->set_route_body("/api/v3/time", nlohmann::json{{"serverTime", exchange_ms() + 1500}}.dump());
  client->await_exchange_clock();
  sim->clear_faults();
  sim->set_route_body("/api/v3/time", "");
  ASSERT_EQ(client->clock_readings, 1u);
  bool in_time = false;
  for (int attempt = 0; attempt < 4 && !in_time; ++attempt) {
    const int64_t end = (exchange_ms() + 1000 + kMin - 1) / kMin * kMin;
    ASSERT_TRUE(wait_until([&] { return exchange_ms() >= end - 300; }, 70s));
    sim->reset_counters();
    const std::vector<Candle> got = client->fetch_klines("BTCUSDT", "1m", 0, 0);
    const std::vector<SimRequest> asked = requests_of(*sim, "/api/v3/klines");
    ASSERT_EQ(asked.size(), 1u);
    const int64_t built = asked[0].wall_ms;
    if (built < end - 600 || built >= end) continue;  // not within the doubt before the minute's end
    in_time = true;
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.back().time + kMin, built) << "a minute still under way when the reply was built is held as closed";
    EXPECT_EQ(got.back().time + kMin, built / kMin * kMin);
  }
  EXPECT_TRUE(in_time) << "the busy machine missed the moment before every minute's end";
}

// An exchange that takes connections and never answers: a call gives up within rest_timeout, the
// exchange's time it needs read meanwhile, not first. Also the first call of a fresh client, and
// two calls at once while that reading hangs.
TEST_F(ClockReadingTest, EveryCallEndsWithinItsBoundWhileTheTimeIsNotAnswered) {
  struct Fault {
    const char* name;
    bool stall_handshakes;  // else every route reads the request and never answers
  } faults[] = {{"handshakes never answered", true}, {"requests never answered", false}};
  struct Call {
    const char* name;
    std::vector<std::function<void(BinanceClient&)>> at_once;
  } calls[] = {
      {"klines", {[](BinanceClient& c) { c.fetch_klines("BTCUSDT", "1m", 0, 0); }}},
      {"a signed request", {[](BinanceClient& c) { c.signed_request("GET", "/api/v3/account", ""); }}},
      {"klines and the chart's history at once",
       {[](BinanceClient& c) { c.fetch_klines("BTCUSDT", "1m", 0, 0); },
        [](BinanceClient& c) { c.load_history("BTCUSDT", "1h", c.history_generation); }}},
  };
  for (const Fault& f : faults)
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(f.name) + ", " + call.name);
      sim->clear_faults();
      sim->set_stall_handshakes(f.stall_handshakes);
      if (!f.stall_handshakes) {
        SimFault silent;
        silent.silence = true;
        for (const char* route : {"/api/v3/time", "/api/v3/klines", "/api/v3/account"}) sim->set_fault(route, silent);
      }
      make_client(false);
      client->rest_timeout = slowed(1500ms);
      {
        auto lock = client->test_lock_account();
        client->api_key = "vx-sim-key";
        client->secret = "vx-sim-secret";
      }
      std::vector<std::chrono::steady_clock::duration> took(call.at_once.size());
      std::vector<std::thread> threads;
      for (size_t i = 0; i < call.at_once.size(); ++i)
        threads.emplace_back([&, i] {
          const auto started = std::chrono::steady_clock::now();
          call.at_once[i](*client);
          took[i] = std::chrono::steady_clock::now() - started;
        });
      for (std::thread& t : threads) t.join();
      for (size_t i = 0; i < took.size(); ++i)
        EXPECT_LT(took[i], client->rest_timeout * 3 / 2)
            << "call " << i << " took " << std::chrono::duration_cast<std::chrono::milliseconds>(took[i]).count()
            << " ms where rest_timeout is " << client->rest_timeout.count() << " ms";
      client.reset();
      sim->set_stall_handshakes(false);
    }
}
