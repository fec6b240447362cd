// The client under the conditions of a real network, against the local exchange over TLS: a
// stream that stalls mid-frame, rate limits with Retry-After, a server that closes every stream
// at once, a minute missed while reconnecting, and a stream server that announces its shutdown.
#include <mutex>
#include <string>
#include <thread>

#include "exchange/request_budget.h"
#include "market/request_weights.h"
#include "market/timeframes.h"
#include "prism/prism_bridge.h"
#include "tests/exchange/sim_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/support/time_limits.h"

using namespace std::chrono_literals;

namespace {
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class NetworkTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    client->stream_read_timeout = 300ms;
    client->stream_backoff_first = 50ms;
    client->stream_backoff_longest = 400ms;
  }
  void set_chart(const std::string& sym, std::vector<std::string> list = {}) {
    auto lock = client->test_lock_candles();
    client->symbol = sym;
    client->interval = "1m";
    client->watchlist = std::move(list);
  }
  // Streams for about 3 s from a server that ends every stream with `ending`, and returns the
  // websocket upgrades it answered. A slow (sanitizer) build needs longer per connection, so it
  // waits for the reconnects instead of counting them in a fixed window.
  uint64_t upgrades_while_every_stream_ends(const SimFault& ending) {
    sim->set_fault("stream", ending);
    auto started = std::chrono::steady_clock::now();
    start_stream();
    EXPECT_TRUE(wait_until([&] { return sim->counters().ws_upgrades >= 3; }, 10s));
    std::this_thread::sleep_until(started + 3s);
    stop_stream();
    return sim->counters().ws_upgrades;
  }
  // A new client for the next case of a table, with no fault or count left from the case before.
  // A quiet stream is not a dead one here.
  void fresh_client() {
    stop_stream();
    make_client();
    sim->clear_faults();
    sim->reset_counters();
    client->stream_read_timeout = 15s;
  }
  // Streams `sym` and waits until the client and the local exchange both count the connection (the
  // client may read the upgrade's answer before the exchange counts it).
  bool connect_chart(const std::string& sym) {
    set_chart(sym);
    start_stream();
    return wait_until([&] {
      return client->stream_connections >= 1 && sim->stream_connections() == 1 && sim->counters().ws_upgrades >= 1;
    });
  }
};
}  // namespace

TEST_F(NetworkTest, StreamStuckInHalfAFrameIsLeftAndStopStaysBounded) {
  SimFault stuck;
  stuck.half_frame_then_silence = true;
  stuck.times = 1;
  sim->set_fault("stream", stuck);
  set_chart("BTCUSDT");
  start_stream();
  // Two read time-outs, a close the server never answers, and a new connection that works.
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 2; }, 5s));
  sim->push_ticker("BTCUSDT", 42);
  EXPECT_TRUE(wait_until([&] { return client->current_price == 42.0f; }));

  // Stopping while the client waits in the middle of a frame ends at once.
  client->stream_read_timeout = 15s;
  stuck.times = -1;
  sim->set_fault("stream", stuck);
  sim->drop_stream_connections();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 3; }, 5s));
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  stop_stream();
  EXPECT_LT(std::chrono::steady_clock::now() - start, slowed(2s));
}

TEST_F(NetworkTest, RestHoldsBackUntilRetryAfterHasPassed) {
  SimFault limited;
  limited.status = 429;
  limited.retry_after_s = 3;
  limited.times = 1;
  sim->set_fault("/api/v3/klines", limited);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_NE(client->network_notice().find("429"), std::string::npos) << client->network_notice();
  // Before the klines, the exchange's time was read (once); the 429 came with the klines.
  const std::map<std::string, uint64_t> before_ban = sim->counters().requests;
  EXPECT_EQ(before_ban.size(), 2u);
  EXPECT_EQ(sim->requests("/api/v3/time"), 1u);
  // Nothing reaches the server while the ban lasts: not klines, not any other route.
  EXPECT_TRUE(client->fetch_klines("BTCUSDT", "1h", 0, 0).empty());
  EXPECT_TRUE(client->fetch_tickers().empty());
  client->load_depth_snapshot("BTCUSDT");
  EXPECT_EQ(sim->counters().requests, before_ban);
  EXPECT_EQ(sim->requests("/api/v3/klines"), 1u);

  ASSERT_TRUE(wait_until([&] { return !client->fetch_klines("BTCUSDT", "1h", 0, 0).empty(); }, 6s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(sim->requests("/api/v3/klines"), 2u);
  EXPECT_EQ(client->network_notice(), "");
}

TEST_F(NetworkTest, RefusedUpgradeWaitsForRetryAfter) {
  SimFault limited;
  limited.status = 418;
  limited.retry_after_s = 1;
  limited.times = 1;
  sim->set_fault("stream", limited);
  set_chart("BTCUSDT");
  auto start = std::chrono::steady_clock::now();
  start_stream();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 1; }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(sim->stream_targets().size(), 2u);  // the refused upgrade and the one after the wait
}

TEST_F(NetworkTest, ServerClosingEveryStreamMeetsABackOff) {
  client->attach_prism(&bridge);
  SimFault closing;
  closing.close_after_upgrade = true;
  set_chart("BTCUSDT", {"ETHUSDT"});
  uint64_t upgrades = upgrades_while_every_stream_ends(closing);
  // Delays of 25-50, 50-100, 100-200 ms, then 200-400 ms and doubling: at most about a dozen
  // even in the helper's longest wait (an immediate retry makes hundreds).
  EXPECT_GE(upgrades, 3u);
  EXPECT_LE(upgrades, 20u);
  // One backfill of the new watch-list symbol (seven timeframes); reconnects that miss no
  // closed minute ask for nothing.
  EXPECT_LE(sim->requests("/api/v3/klines"), 7u);
}

TEST_F(NetworkTest, MinuteClosedDuringAReconnectReachesTheStore) {
  bridge.load({"SOLUSDT"});
  bridge.start_io(client->candle_fetcher());
  client->attach_prism(&bridge);
  set_chart("BTCUSDT", {"SOLUSDT"});
  // Here a quiet stream is not a dead one: only the drop below ends a connection, and no minute
  // is streamed while the client is between two.
  client->stream_read_timeout = 15s;
  // The first connection back-fills the symbol it adds, up to the minute the reconnect is to bring;
  // refused, it leaves the store only what the stream delivers. So does the mend that the closed
  // minute below asks for, refused too.
  SimFault refused;
  refused.status = 503;
  sim->set_fault("/api/v3/klines", refused);
  start_stream();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 1 && sim->stream_connections() >= 1; }));
  ASSERT_TRUE(wait_until([&] { return sim->requests("/api/v3/klines") >= kTimeframeMinutes.size(); }))
      << "the back-fill did not ask for every timeframe";
  int64_t minute = now_ms() / 60'000 * 60'000;
  // The stream delivered the minute before last; the last one closes while it is away.
  sim->push_kline("SOLUSDT", "1m", {minute - 120'000, 20, 21, 19, 20.5, 3}, true);
  ASSERT_TRUE(wait_until([&] { return bridge.store().last_time("SOLUSDT", 1) >= minute - 60'000; }));
  ASSERT_TRUE(wait_until([&] { return sim->requests("/api/v3/klines") >= 2 * kTimeframeMinutes.size(); }))
      << "the closed minute did not ask for the store's mend";
  sim->clear_fault("/api/v3/klines");
  sim->drop_stream_connections();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 2; }, 5s));
  EXPECT_TRUE(wait_until([&] { return bridge.store().last_time("SOLUSDT", 1) >= minute; }, 5s));
}

TEST_F(NetworkTest, ServerShutdownHandsOverToANewStreamWithoutLosingAMessage) {
  client->stream_read_timeout = 15s;  // here a quiet stream is not a dead one
  set_chart("BTCUSDT");
  start_stream();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 1 && sim->stream_connections() >= 1; }));
  sim->server_shutdown(slowed(2s));  // time for the new connection to come up
  // Sent by the old connection after its notice, while the new one is being opened.
  sim->push_ticker("BTCUSDT", 5);
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 2; }, 3s));
  EXPECT_TRUE(wait_until([&] { return client->current_price == 5.0f; }));
  // Both were open at once; the client closes the old one once the new one is up.
  EXPECT_EQ(sim->counters().max_stream_connections, 2);
  EXPECT_TRUE(wait_until([&] { return sim->stream_connections() == 1; }));
  sim->push_ticker("BTCUSDT", 7);
  EXPECT_TRUE(wait_until([&] { return client->current_price == 7.0f; }));
  EXPECT_EQ(client->stream_connections, 2u);
}

// A hand-over is a connection the server ended: a server that announces its shutdown on every
// connection meets the same back-off as one that closes them, not a new connection at once.
TEST_F(NetworkTest, ServerAnnouncingItsShutdownOnEveryConnectionMeetsTheBackOff) {
  client->stream_read_timeout = 15s;
  SimFault going_down;
  going_down.shutdown_notice_ms = static_cast<int>(slowed(2000ms).count());
  set_chart("BTCUSDT");
  uint64_t upgrades = upgrades_while_every_stream_ends(going_down);
  // The first hand-over at once, then 25-50, 50-100, 100-200 ms and 200-400 ms from then on: about
  // a dozen in 3 s (handing over at once makes several dozen).
  EXPECT_GE(upgrades, 3u);
  EXPECT_LE(upgrades, 20u);
  // Each still opened before the old one was left.
  EXPECT_EQ(sim->counters().max_stream_connections, 2);
}

// The watch list changes while the hand-over's new connection is being upgraded: that connection
// was asked for with the older list, and the newest one must still reach the stream.
TEST_F(NetworkTest, WatchListChangedDuringAHandOverReachesTheNewStream) {
  client->stream_read_timeout = 15s;
  set_chart("BTCUSDT", {"ETHUSDT"});
  start_stream();
  ASSERT_TRUE(wait_until([&] { return client->stream_connections >= 1 && sim->stream_connections() >= 1; }));
  SimFault slow_upgrade;
  slow_upgrade.upgrade_delay_ms = static_cast<int>(slowed(1000ms).count());
  sim->set_fault("stream", slow_upgrade);
  sim->server_shutdown(slowed(5s));
  ASSERT_TRUE(wait_until([&] { return sim->stream_targets().size() >= 2; }));  // the new one's upgrade request
  {
    auto lock = client->test_lock_candles();
    client->watchlist.push_back("SOLUSDT");
  }
  client->request_resubscribe();
  sim->clear_fault("stream");
  EXPECT_TRUE(wait_until(
      [&] { return sim->stream_targets().back().find("solusdt@ticker") != std::string::npos; }, 5s));
  sim->push_ticker("SOLUSDT", 21);
  EXPECT_TRUE(wait_until([&] {
    auto quote = client->ticker_quote("SOLUSDT");
    return quote && quote->price == 21.0f;
  }, 5s));
}

// A chart switch made while a hand-over waits out its back-off (the server announces its shutdown
// on every connection) opens the new stream list at once, not after the back-off, whether the old
// connection is still read or the server has dropped it already; and it does not forget the
// back-off: the next connection the server ends still waits the grown delay.
TEST_F(NetworkTest, SymbolSwitchDuringADelayedHandOverOpensAtOnceAndKeepsTheBackOff) {
  struct Case {
    const char* name;
    int drop_after_ms;  // after the notice
  };
  const Case cases[] = {{"old connection read on", 3'600'000}, {"old connection dropped first", 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool read_on = c.drop_after_ms > 60'000;
    stop_stream();
    make_client();
    sim->reset_counters();
    client->stream_read_timeout = 15s;
    // Every hand-over after the first waits 5 minutes or more, far beyond the bounds below.
    client->stream_backoff_first = 10min;
    client->stream_backoff_longest = 40min;
    SimFault going_down;
    going_down.shutdown_notice_ms = c.drop_after_ms;
    sim->set_fault("stream", going_down);
    set_chart("BTCUSDT");
    start_stream();
    // The first connection hands over at once; the second one's notice starts a hand-over that
    // waits the back-off. The ticker comes after that notice on the same connection.
    ASSERT_TRUE(wait_until(
        [&] { return client->stream_connections >= 2 && sim->stream_connections() == (read_on ? 1 : 0); }));
    if (read_on) {
      sim->push_ticker("BTCUSDT", 11);
      ASSERT_TRUE(wait_until([&] { return client->current_price == 11.0f; }));
    }
    const uint64_t upgrades = sim->counters().ws_upgrades;

    client->sync_history("ETHUSDT", "1m");
    ASSERT_TRUE(wait_until(
        [&] { return sim->stream_targets().back().find("ethusdt@kline_1m") != std::string::npos; }, 20s))
        << "the new symbol's stream waited for the hand-over's back-off";
    if (read_on) {
      sim->push_ticker("ETHUSDT", 22);
      EXPECT_TRUE(wait_until([&] { return client->current_price == 22.0f; }));
    }

    // The new connection was announced to go down too: its hand-over waits the grown back-off
    // instead of opening at once as after a stable connection.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(sim->counters().ws_upgrades, upgrades + 1) << "the list change reset the back-off";
    EXPECT_EQ(client->stream_connections, 3u);
  }
}

// An error on the old connection (a malformed message) while the hand-over's new connection is
// still on its way gives that one up at once: the reconnect does not wait for it, and no connection
// is opened that nobody takes, whether it waits out the hand-over's back-off or the answer to its
// upgrade.
TEST_F(NetworkTest, ErrorDuringAHandOverGivesUpTheConnectionOnItsWay) {
  struct Case {
    const char* name;
    bool after_a_hand_over;  // it follows a hand-over made at once, so it waits the back-off
    int upgrade_delay_ms;    // before the server answers the new connection's upgrade
  };
  const Case cases[] = {{"waiting out the back-off", true, 0}, {"waiting for its upgrade", false, 3'600'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_client();
    // A hand-over after another waits 0.5-1 s; the reconnect after the error, which counts that
    // hand-over as failed too, waits 1-2 s: a connection the hand-over still opened would come first.
    client->stream_backoff_first = slowed(1000ms);
    client->stream_backoff_longest = slowed(2000ms);
    client->stream_connect_timeout = 2h;  // no time-out cuts the wait for the upgrade short
    ASSERT_TRUE(connect_chart("BTCUSDT"));
    if (c.after_a_hand_over) {
      sim->server_shutdown(1h);
      ASSERT_TRUE(wait_until([&] {
        return client->stream_connections >= 2 && sim->stream_connections() == 1 && sim->counters().ws_upgrades >= 2;
      }));
    }
    const uint64_t upgrades = sim->counters().ws_upgrades;
    const uint64_t connections = client->stream_connections;
    const size_t upgrade_requests = sim->stream_targets().size();

    if (c.upgrade_delay_ms > 0) {
      SimFault slow_upgrade;
      slow_upgrade.upgrade_delay_ms = c.upgrade_delay_ms;
      sim->set_fault("stream", slow_upgrade);
    }
    sim->server_shutdown(1h);
    if (c.upgrade_delay_ms > 0) {
      // The new connection's upgrade is under way; the reconnect's is answered at once.
      ASSERT_TRUE(wait_until([&] { return sim->stream_targets().size() > upgrade_requests; }));
      sim->clear_fault("stream");
    }
    // After the notice on the same connection: the hand-over has begun when it is read.
    sim->push_stream_text("{\"stream\":\"btcusdt@ticker\",\"data\":{");

    ASSERT_TRUE(wait_until([&] { return client->stream_connections > connections; }, 10s))
        << "the reconnect waited for the hand-over's connection";
    ASSERT_TRUE(wait_until([&] { return sim->counters().ws_upgrades > upgrades; }));
    EXPECT_EQ(sim->counters().ws_upgrades, upgrades + 1) << "the hand-over given up opened a connection";
    sim->push_ticker("BTCUSDT", 31);
    EXPECT_TRUE(wait_until([&] { return client->current_price == 31.0f; }));
  }
}

// The hand-over's new connection is refused with a ban (418 or 429 with Retry-After): the next
// connection waits it out, also when a chart switch gives the refused connection up right after
// the refusal and opens the new list, at once otherwise.
TEST_F(NetworkTest, BanOnAHandOverIsWaitedOutAlsoWhenASwitchGivesItUp) {
  struct Case {
    const char* name;
    int status;
    bool switch_meanwhile;
  };
  const Case cases[] = {{"refusal taken", 418, false}, {"given up for a chart switch", 429, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_client();
    ASSERT_TRUE(connect_chart("BTCUSDT"));
    // The refusal is answered late enough for the switch to begin first, and waited for up to three
    // times as long. The ban outlasts that wait (unstretched): a switch that does not wait the ban
    // out comes too early even after the whole wait.
    constexpr auto kAnswerDelay = 2000ms;
    constexpr auto kBan = 6s;
    const auto answer_delay = slowed(kAnswerDelay);
    SimFault refused;
    refused.status = c.status;
    refused.retry_after_s = static_cast<int>(kBan.count());
    refused.upgrade_delay_ms = static_cast<int>(answer_delay.count());
    sim->set_fault("stream", refused);
    const auto notice_sent = std::chrono::steady_clock::now();
    sim->server_shutdown(1h);
    ASSERT_TRUE(wait_until([&] { return sim->stream_targets().size() >= 2; }));  // the new connection's upgrade
    sim->clear_fault("stream");

    std::unique_lock<std::mutex> held;
    if (c.switch_meanwhile) {
      // The client takes the switch while the new connection is still unanswered, and is held where
      // it compares the stream lists: the refusal comes in between.
      held = client->test_lock_candles();
      client->symbol = "ETHUSDT";
      client->request_resubscribe();
      ASSERT_TRUE(wait_until([&] { return !client->resubscribe; }));
    }
    const std::string status = "(" + std::to_string(c.status) + ")";
    EXPECT_TRUE(
        wait_until([&] { return client->network_notice().find(status) != std::string::npos; }, 3 * kAnswerDelay))
        << "the refusal did not reach the client";
    if (held) held.unlock();
    const std::string next_list = c.switch_meanwhile ? "ethusdt@kline_1m" : "btcusdt@kline_1m";
    ASSERT_TRUE(wait_until([&] {
      auto targets = sim->stream_targets();
      return targets.size() >= 3 && targets.back().find(next_list) != std::string::npos;
    }, 20s));
    // The refusal came the answer's delay after the notice at the earliest, and the ban runs from it.
    EXPECT_GE(std::chrono::steady_clock::now() - notice_sent, answer_delay + kBan) << "the ban was not waited out";
    sim->push_ticker(c.switch_meanwhile ? "ETHUSDT" : "BTCUSDT", 22);
    EXPECT_TRUE(wait_until([&] { return client->current_price == 22.0f; }));
  }
}

TEST(RequestBudgetTest, WeightAndBansFromReplies) {
  RequestBudget budget("test host");
  EXPECT_TRUE(budget.allow(50));
  budget.note_reply(200, "", "5390");  // the exchange's count for this minute
  EXPECT_TRUE(budget.allow(2));
  EXPECT_FALSE(budget.allow(50));  // would pass nine tenths of 6000: held until the next minute
  EXPECT_NE(budget.notice().find("Request weight"), std::string::npos) << budget.notice();

  struct Case {
    int status;
    const char* retry_after;
    int64_t at_least_s, at_most_s;
  };
  const Case cases[] = {{429, "3", 2, 3}, {418, "120", 119, 120}, {429, "", 59, 60}, {429, "soon", 59, 60},
                        {418, "999999999", 3 * 86400 - 1, 3 * 86400}};
  for (const auto& c : cases) {
    RequestBudget b("test host");
    b.note_reply(c.status, c.retry_after, "");
    auto left = std::chrono::duration_cast<std::chrono::seconds>(b.wait_left()).count();
    EXPECT_GE(left, c.at_least_s) << c.status << " " << c.retry_after;
    EXPECT_LE(left, c.at_most_s) << c.status << " " << c.retry_after;
    EXPECT_FALSE(b.allow(1));
  }
}

TEST(RequestWeightTest, DocumentedWeights) {
  const std::pair<const char*, int> cases[] = {
      {"/api/v3/depth?symbol=BTCUSDT&limit=1000", 50}, {"/api/v3/depth?symbol=BTCUSDT", 5},
      {"/api/v3/depth?symbol=BTCUSDT&limit=500", 25},  {"/api/v3/depth?limit=5000&symbol=BTCUSDT", 250},
      {"/api/v3/ticker/24hr", 80},                     {"/api/v3/ticker/24hr?symbol=BTCUSDT", 2},
      {"/api/v3/klines?symbol=BTCUSDT&interval=1m&limit=500", 2},
      {"/api/v3/openOrders?symbol=BTCUSDT&timestamp=1", 6}, {"/api/v3/openOrders?timestamp=1", 80},
      {"/api/v3/account?timestamp=1&signature=ab", 20}, {"/api/v3/time", 1}};
  for (const auto& [target, weight] : cases) EXPECT_EQ(request_weight(target), weight) << target;
}

// A new reading of the exchange's clock moves it back into the minute before: what was counted
// in that minute stays counted, with what went out since, and the limit still holds there.
TEST(RequestBudgetTest, AMinutesCountIsKeptWhenTheClockMovesBackIntoIt) {
  std::atomic<int64_t> now{1797206400000 + 59'500};  // half a second before a minute's end
  RequestBudget budget("test host");
  budget.set_clock([&] { return now.load(); });
  EXPECT_TRUE(budget.allow(2));
  budget.note_reply(200, "", "5000");  // the exchange's count for this minute
  now += 1000;                         // a reading puts the clock in the next minute
  EXPECT_TRUE(budget.allow(300));
  now -= 1000;  // and the next one back in the minute before
  EXPECT_TRUE(budget.allow(50));
  EXPECT_FALSE(budget.allow(100)) << "5350 of 6000 were used in this minute";
}
