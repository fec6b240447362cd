// The SIGNALS window's rules without a window: what it logs, what each filter lets through and
// the texts of its lines. The clock is the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "prism/engine.h"
#include "prism/prism_window.h"
#include "prism/signal_lines.h"
#include "shell/app_state.h"
#include "shell/loading_sprite.h"

namespace {

// Direction 1, every check passing except index 2, which fails with `reason`. That reason text
// takes part in deciding whether a later failure repeats this one.
Prism::PrismSignal failed(const std::string& symbol = "BTCUSDT", int16_t tf = 15, const std::string& reason = "score 30.5 < 45") {
  Prism::PrismSignal s;
  s.symbol = symbol;
  s.timeframe = tf;
  s.direction = 1;
  s.passed = false;
  for (auto& c : s.checks) c.ok = true;
  s.checks[2] = {false, reason};
  return s;
}

// Starts from `failed` and then passes every check with an empty reason. Direction stays 1.
Prism::PrismSignal passed(const std::string& symbol = "BTCUSDT", int16_t tf = 15) {
  Prism::PrismSignal s = failed(symbol, tf);
  s.passed = true;
  for (auto& c : s.checks) c = {true, ""};
  return s;
}

class SignalsLog : public testing::Test {
 protected:
  void SetUp() override {
    // `logged_at` of each entry comes from this clock, and the atomic lets a test move time.
    window.set_clock([this] { return clock.load(); });
  }
  std::atomic<int64_t> clock{1'765'000'000};
  PrismWindow window;
};

}  // namespace

// A failure repeats an earlier one only for the same symbol, timeframe and reason text. It is
// dropped for 600 seconds: 599 seconds later it is still dropped, and at 600 it is logged again.
TEST_F(SignalsLog, RepeatedFailuresAreSuppressedForTenMinutes) {
  struct Case {
    const char* what;
    Prism::PrismSignal later;
    int64_t after_seconds;
    bool logged;
  };
  const Case cases[] = {
      {"same failure 599 s later", failed(), 599, false},
      {"same failure 600 s later", failed(), 600, true},
      {"a reason's number differs", failed("BTCUSDT", 15, "score 30.6 < 45"), 10, true},
      {"other timeframe", failed("BTCUSDT", 60), 10, true},
      {"other symbol", failed("ETHUSDT"), 10, true},
      {"passed", passed(), 10, true},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh window, so no case sees failures logged by another. The lambda reads
    // `now` by reference, so the clock moves with it.
    PrismWindow w;
    int64_t now = 1000;
    w.set_clock([&now] { return now; });
    w.add_signal(failed());
    now += c.after_seconds;
    w.add_signal(c.later);
    EXPECT_EQ(w.prism_count(), c.logged ? 2u : 1u) << c.what;
  }
}

TEST_F(SignalsLog, PassedSignalsAreNeverDroppedAndNoDirectionIsIgnored) {
  window.add_signal(passed());
  window.add_signal(passed());
  Prism::PrismSignal none = passed();
  none.direction = 0;
  // A signal with direction 0 is ignored, while the two identical passes are both kept, giving two
  // entries.
  window.add_signal(none);
  EXPECT_EQ(window.prism_count(), 2u);
  // A failure repeats only an earlier FAILED entry.
  window.add_signal(failed());
  // The first failure is logged even though a pass with the same symbol is in the log. The
  // identical second one, at the same time, is dropped, giving three.
  window.add_signal(failed());
  EXPECT_EQ(window.prism_count(), 3u);
}

TEST_F(SignalsLog, LogsKeepTheirNewestEntries) {
  // 201 passes with `bars` 0 to 200. The cap of 200 drops the oldest, so the log runs from 1 to
  // 200.
  for (int i = 0; i < 201; ++i) {
    Prism::PrismSignal s = passed();
    s.bars = i;
    window.add_signal(s);
  }
  std::vector<BarmanEvent> events(501);
  // 501 events with times 0 to 500 and bars cycling from 1 to 10. The cap of 500 drops time 0.
  for (int i = 0; i < 501; ++i) events[i] = BarmanEvent{"ETHUSDT", 5, 1, i % 10 + 1, i};
  window.add_barman_events(events);
  SignalsRows rows;
  window.copy_rows(rows);
  ASSERT_EQ(rows.prism.size(), 200u);
  EXPECT_EQ(rows.prism.front()->signal.bars, 1);  // the first one went
  EXPECT_EQ(rows.prism.back()->signal.bars, 200);
  ASSERT_EQ(rows.barman.size(), 500u);
  EXPECT_EQ(rows.barman.front()->event.time, 1);
  EXPECT_EQ(rows.barman.back()->event.time, 500);
  // The base name is the symbol without its "USDT" ending.
  EXPECT_EQ(rows.barman.back()->base, "ETH");
  EXPECT_EQ(rows.prism.back()->logged_at, clock.load());
}

TEST_F(SignalsLog, RowsAreCopiedOnlyWhenALogChanged) {
  SignalsRows rows;
  window.add_signal(passed());
  window.copy_rows(rows);
  // Each change to either log raises the generation. A copy with no change in between leaves
  // `rows` as it was.
  const uint64_t seen = rows.generation;
  window.copy_rows(rows);
  EXPECT_EQ(rows.generation, seen);
  window.add_barman_events({BarmanEvent{"BTCUSDT", 1, -1, 2}});
  window.copy_rows(rows);
  EXPECT_NE(rows.generation, seen);
  EXPECT_FALSE(rows.barman_log_empty);
}

// Filter fields in order: asset, timeframe index, direction, status, level. The asset is matched
// case-insensitively as part of the base, so "btc" and "BT" let WBTC through as well. A timeframe
// index of 9 is out of range and filters nothing.
TEST(SignalsFilterRules, EachFilterLetsThroughWhatItNames) {
  PrismLogEntry btc{passed("BTCUSDT", 15), 0, "BTC"};
  PrismLogEntry wbtc{failed("WBTCUSDT", 60), 0, "WBTC"};
  wbtc.signal.direction = -1;
  PrismLogEntry eth{passed("ETHUSDT", 1440), 0, "ETH"};
  struct Case {
    const char* what;
    SignalsFilter filter;
    bool btc, wbtc, eth;
  };
  const Case cases[] = {
      {"nothing set (DBG)", {}, true, true, true},
      {"asset btc, any case", {"btc"}, true, true, false},
      {"asset BT", {"BT"}, true, true, false},
      {"tf 15m", {"", 3}, true, false, false},
      {"tf 1d", {"", 7}, false, false, true},
      {"tf out of range", {"", 9}, true, true, true},
      {"LONG", {"", 0, 1}, true, false, true},
      {"SHORT", {"", 0, 2}, false, true, false},
      {"SUCCESS", {"", 0, 0, 1}, true, false, true},
      {"FAIL", {"", 0, 0, 2}, false, true, false},
      {"INF hides failed", {"", 0, 0, 0, kLogLevelInf}, true, false, true},
      {"TRC shows all", {"", 0, 0, 0, kLogLevelTrc}, true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passes(btc, c.filter), c.btc) << c.what;
    EXPECT_EQ(passes(wbtc, c.filter), c.wbtc) << c.what;
    EXPECT_EQ(passes(eth, c.filter), c.eth) << c.what;
  }
  // A BARMAN entry on 240 minutes is timeframe index 6, and direction -1 is SHORT (2). It passes
  // asset "btc" with both, fails timeframe index 5 and fails LONG.
  BarmanLogEntry b{BarmanEvent{"WBTCUSDT", 240, -1, 3}, 0, "WBTC"};
  EXPECT_TRUE(passes(b, SignalsFilter{"btc", 6, 2}));
  EXPECT_FALSE(passes(b, SignalsFilter{"btc", 5}));
  EXPECT_FALSE(passes(b, SignalsFilter{"", 0, 1}));
}

TEST(SignalsFilterRules, EachModeReadsItsOwnFilters) {
  AppState state;
  state.prism_asset_filter = "BTC";
  state.prism_status_filter = 2;
  state.signals_log_level = kLogLevelInf;
  state.barman_tf_filter = 4;
  // PRISM mode reads the `prism_*` fields and the shared log level.
  const SignalsFilter p = signals_filter_of(state, kSignalsModePrism);
  EXPECT_EQ(p.asset, "BTC");
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.level, kLogLevelInf);
  // BARMAN mode reads its own timeframe and asset (none set here). Status is fixed at 0 and level
  // at TRC, so neither hides a BARMAN line.
  const SignalsFilter b = signals_filter_of(state, kSignalsModeBarman);
  EXPECT_EQ(b.asset, "");
  EXPECT_EQ(b.timeframe, 4);
  EXPECT_EQ(b.status, 0);  // no status or level in BARMAN mode
  EXPECT_EQ(b.level, kLogLevelTrc);
}

TEST(SignalLineTexts, PrismLinesPerLevel) {
  // With TZ set to UTC, `logged_at` 13·3600 + 4·60 + 5 = 47045 prints as [13:04:05] on any
  // machine.
  setenv("TZ", "UTC", 1);
  tzset();
  PrismLogEntry e{failed("SOLUSDT", 60, "score 30.5 < 45"), 3600 * 13 + 60 * 4 + 5, "SOL"};
  e.signal.direction = -1;
  // Index 2 already fails, so this later failing check is not shown.
  e.signal.checks[5] = {false, "body 0.1 < 0.35"};
  // The score is printed with one decimal, as -30.5. The components below are printed without
  // decimals, so 10.4 shows as "M:10".
  e.signal.score = -30.54;
  e.signal.components = {10.4, -5, 3, 2, 1};
  e.signal.entry_type = "reversal";
  e.signal.entry_price = 142.5;
  e.signal.bars = 2;

  PrismLineText dbg = prism_line_text(e, kLogLevelDbg);
  EXPECT_EQ(dbg.time, "[13:04:05]");
  EXPECT_EQ(dbg.asset, "SOL     ");
  EXPECT_EQ(dbg.timeframe, "[1h ]");
  EXPECT_EQ(dbg.direction, "SHORT");
  EXPECT_EQ(dbg.status, "FAIL ");
  EXPECT_EQ(dbg.detail, "  score=-30.5  ");
  EXPECT_EQ(dbg.check, "check#3: score 30.5 < 45");  // the FIRST failing check

  PrismLineText trc = prism_line_text(e, kLogLevelTrc);
  // TRC puts the components and the regime into the detail. `ranging` is false, so the regime is
  // "reg=TR", and the check text is left empty at this level.
  EXPECT_EQ(trc.detail.substr(0, 51), "  score=-30.5 [M:10 E:-5 R:3 A:2 EA:1] reg=TR type=");
  EXPECT_NE(trc.detail.find("type=reversal prc="), std::string::npos) << trc.detail;
  EXPECT_NE(trc.detail.find(" bars=2"), std::string::npos);
  EXPECT_EQ(trc.check, "");

  e.signal.passed = true;
  for (auto& c : e.signal.checks) c = {true, ""};
  // At INF a ranging signal reads "regime=RANGE" in the detail.
  e.signal.ranging = true;
  PrismLineText inf = prism_line_text(e, kLogLevelInf);
  EXPECT_EQ(inf.status, "PASS ");
  EXPECT_EQ(inf.detail.substr(0, 36), "  score=-30.5  regime=RANGE  type=re");
  EXPECT_EQ(inf.check, "");

  // A failed signal with no failing check is shown as "check#-1: unknown".
  e.signal.passed = false;  // failed with no failing check
  EXPECT_EQ(prism_line_text(e, kLogLevelDbg).check, "check#-1: unknown");
  e.signal.direction = 0;
  // Direction 0 prints as "NONE ", padded to five like "LONG " and "FAIL ".
  EXPECT_EQ(prism_line_text(e, kLogLevelDbg).direction, "NONE ");
}

TEST(SignalLineTexts, BarmanLineWithItsBracket) {
  BarmanLogEntry e{BarmanEvent{"BTCUSDT", 5, 1, 3}, 0, "BTC"};
  e.event.move_pct = 5.0;
  e.event.volatility_pct = 6.94;
  // In the three cases traced here, `bracket_at` equals 10 minus `bars`: 3 bars give 7, 10 bars
  // give 0 and 1 bar gives 9, whether LONG or SHORT.
  BarmanLineText line = barman_line_text(e);
  EXPECT_EQ(line.suffix, "  M: 5.0% | V: 6.9%");
  EXPECT_EQ(line.bracket_at, 7);  // before the eighth cell
  EXPECT_EQ(line.direction, "LONG ");
  EXPECT_EQ(line.timeframe, "[5m ]");
  e.event.bars = 10;
  EXPECT_EQ(barman_line_text(e).bracket_at, 0);
  e.event.direction = -1;
  e.event.bars = 1;
  EXPECT_EQ(barman_line_text(e).bracket_at, 9);
  EXPECT_EQ(barman_line_text(e).direction, "SHORT");
}

TEST(LoadingSprite, FrameFollowsTheTimeOverOneTurn) {
  struct Case {
    double t;
    int width;
    int frame;
  };
  // A strip of 340 pixels holds ten frames across a 0.8-second turn, so each frame lasts 0.08 s.
  // That gives 0.079 → 0, 0.081 → 1, 0.799 → 9, 0.8 wrapping to 0, and 4.45 (0.45 into a turn) →
  // 5. A strip of 100 pixels holds two frames of 0.4 s. Widths below 34 give -1.
  const Case cases[] = {
      {0.0, 340, 0},  {0.079, 340, 0}, {0.081, 340, 1}, {0.799, 340, 9}, {0.8, 340, 0},
      {4.45, 340, 5}, {0.5, 34, 0},    {0.5, 33, -1},  {0.5, 0, -1},    {0.79, 100, 1},  // 2 frames in 100 px
  };
  for (const Case& c : cases) EXPECT_EQ(loading_sprite_frame(c.t, c.width), c.frame) << c.t << " " << c.width;
}

TEST(LoadingSprite, NextChangeIsWhenTheNextFrameShows) {
  // An idle window draws again only when the strip's picture changes: just before that time the
  // frame is the same, just after it is the next one.
  for (const int width : {340, 100, 34}) {
    // The number of whole frames the strip holds. At width 34 that is one, so the picture never
    // changes and the next frame is 0 again.
    const int frames = width / kLoadingFrameSize;
    for (const double t : {0.0, 0.03, 0.081, 0.79, 4.45, 100.017}) {
      const double next = loading_sprite_next_change(t, width);
      EXPECT_GT(next, 0) << t << " " << width;
      // The wait until the next change is never longer than one frame's share of a turn.
      EXPECT_LE(next, kLoadingTurnSeconds / frames + 1e-9) << t << " " << width;
      const int now = loading_sprite_frame(t, width);
      EXPECT_EQ(loading_sprite_frame(t + next - 1e-6, width), now) << t << " " << width;
      EXPECT_EQ(loading_sprite_frame(t + next + 1e-6, width), frames == 1 ? 0 : (now + 1) % frames) << t << " " << width;
    }
  }
}

TEST(PrismWindowSubscription, LogsWhatTheEnginePublishesUntilReleased) {
  PrismWindow without;
  // A window initialised without an engine subscribes to nothing.
  without.init(nullptr, nullptr);
  EXPECT_FALSE(without.subscribed());

  auto engine = Prism::Engine::create(Prism::EngineParams{});
  PrismWindow window;
  window.init(engine.get(), nullptr);
  ASSERT_TRUE(window.subscribed());
  engine->publish(passed());
  engine->publish(failed());
  EXPECT_EQ(window.prism_count(), 2u);
  // A second `init` swaps the subscription for a new one, so the engine still counts exactly one
  // subscriber.
  window.init(engine.get(), nullptr);  // a second init replaces the subscription
  EXPECT_EQ(engine->results().subscriber_count(), 1u);
  window.release_subscription();  // before the engine goes away
  EXPECT_EQ(engine->results().subscriber_count(), 0u);
  engine->publish(passed("ETHUSDT"));
  // After the release, new results no longer reach the log.
  EXPECT_EQ(window.prism_count(), 2u);
}
