/*
 * Checks how engine parameters and per-asset overrides resolve into a symbol config, the
 * fixed-size history ring, the mapping from minutes to timeframe index, and seeding a state from
 * candle runs. resolve_config takes an override where it is usable and falls back to the engine
 * value, merging maps key by key. Engine values are themselves passed through sanitized, which
 * swaps unusable numbers for defaults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "candles.h"
#include "prism/config.h"
#include "prism/state.h"

using namespace Prism;

TEST(Config, EmptyOverridesResolveToParameters) {
  EngineParams p;
  p.ema_slow = 34, p.k_atr = 2.0, p.max_bars = 4, p.body_min = 0.5, p.thr_trend = 40, p.thr_range = 60;
  p.rsi_ob = 70, p.rsi_os = 30;
  // An empty override takes every value set on p. rsi_bull_low and allowed_types come from
  // defaults: types 0 and 1 up to 60 minutes, and only 0 for 240 and 1440.
  const SymbolConfig c = resolve_config(p, AssetConfig{});
  EXPECT_EQ(c.ema_slow, 34);
  EXPECT_EQ(c.k_atr, 2.0);
  EXPECT_EQ(c.max_bars, 4);
  EXPECT_EQ(c.body_min, 0.5);
  EXPECT_EQ(c.thr_trend, 40);
  EXPECT_EQ(c.thr_range, 60);
  EXPECT_EQ(c.rsi_ob, 70);
  EXPECT_EQ(c.rsi_os, 30);
  EXPECT_EQ(c.rsi_bull_low, 55);
  EXPECT_TRUE(c.min_score.empty());
  const std::map<uint16_t, std::vector<uint8_t>> expected = {{1, {0, 1}},  {5, {0, 1}},   {15, {0, 1}}, {30, {0, 1}},
                                                             {60, {0, 1}}, {240, {0}}, {1440, {0}}};
  EXPECT_EQ(c.allowed_types, expected);
}

TEST(Config, OverridesWinAndMapsMerge) {
  AssetConfig o;
  o.ema_slow = 21, o.rsi_ob = 80, o.rsi_bull_low = 60;
  o.allowed_types[240] = {0, 1};
  o.min_score[15] = 30;
  // Override scalars win. The 240 entry replaces the default while 1440 keeps its default, and
  // min_score holds just the key given.
  const SymbolConfig c = resolve_config(EngineParams{}, o);
  EXPECT_EQ(c.ema_slow, 21);
  EXPECT_EQ(c.rsi_ob, 80);
  EXPECT_EQ(c.rsi_bull_low, 60);
  EXPECT_EQ(c.allowed_types.at(240), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(c.allowed_types.at(1440), (std::vector<uint8_t>{0}));
  EXPECT_EQ(c.min_score.at(15), 30);
  EXPECT_EQ(c.min_score.size(), 1u);
}

TEST(Config, UnusableValuesFallBackToDefaults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  AssetConfig o;
  o.ema_slow = 0, o.k_atr = nan, o.body_min = inf, o.thr_trend = -inf, o.thr_range = nan, o.rsi_ob = nan,
  o.rsi_os = inf, o.rsi_bull_low = nan;
  o.min_score[60] = nan;
  // A zero period and NaN or infinite values are dropped in favour of the SymbolConfig defaults,
  // and a NaN min_score entry is left out.
  const SymbolConfig c = resolve_config(EngineParams{}, o);
  const SymbolConfig d;
  EXPECT_EQ(c.ema_slow, d.ema_slow);
  EXPECT_EQ(c.k_atr, d.k_atr);
  EXPECT_EQ(c.body_min, d.body_min);
  EXPECT_EQ(c.thr_trend, d.thr_trend);
  EXPECT_EQ(c.thr_range, d.thr_range);
  EXPECT_EQ(c.rsi_ob, d.rsi_ob);
  EXPECT_EQ(c.rsi_os, d.rsi_os);
  EXPECT_EQ(c.rsi_bull_low, d.rsi_bull_low);
  EXPECT_TRUE(c.min_score.empty());

  // The same holds for the engine-wide block the overrides fall back on.
  EngineParams p;
  p.ema_slow = -5, p.k_atr = inf, p.mom_scale = nan, p.sentiment = nan, p.mom_oh = inf;
  const EngineParams s = sanitized(p);
  EXPECT_EQ(s.ema_slow, 50);
  EXPECT_EQ(s.k_atr, 1.1);
  EXPECT_EQ(s.mom_scale, 0.14);
  EXPECT_EQ(s.sentiment, -1.0);
  EXPECT_EQ(s.mom_oh, 80.0);
  // resolve_config sanitizes the engine block before falling back on it, so ema_slow -5 resolves
  // to 50.
  EXPECT_EQ(resolve_config(p, {}).ema_slow, 50);
}

TEST(History, KeepsNewestSixHundred) {
  History h;
  for (int i = 1; i <= 600; ++i) h.append(i);
  EXPECT_EQ(h.count, 600u);
  EXPECT_EQ(h.back(), 600);
  EXPECT_EQ(h.back(599), 1);
  // The 601st append overwrites the slot of the oldest value, so count stays 600 and the write
  // position moves to 1.
  h.append(601);
  EXPECT_EQ(h.count, 600u);
  EXPECT_EQ(h.pos, 1u);
  EXPECT_EQ(h.back(), 601);
  EXPECT_EQ(h.back(599), 2);  // the oldest was overwritten
}

TEST(State, TimeframeIndex) {
  const std::pair<int16_t, int> table[] = {{1, 0},   {5, 1},    {15, 2}, {30, 3}, {60, 4},
                                           {240, 5}, {1440, 6}, {3, 0},  {0, 0},  {-5, 0}};
  // Only the seven listed minute values map to 1..6 or 0; any other value, including 3, 0 and
  // negatives, maps to 0.
  for (auto [minutes, index] : table) EXPECT_EQ(timeframe_index(minutes), index) << minutes;
}

TEST(State, SeedingReachesSeededStatusAtThreeHundredOnEveryTimeframe) {
  const int16_t minutes[7] = {1, 5, 15, 30, 60, 240, 1440};
  State s;
  for (int16_t m : minutes) {
    const auto run = prism_test::wavy_series("BTCUSDT", m, 299);
    s.seed(m, run);
  }
  EXPECT_EQ(s.status, 0);
  // bars_processed counts every seeded candle, 7 × 299 = 2093. status turns 1 only once all seven
  // timeframes hold 300 bars.
  EXPECT_EQ(s.bars_processed, 7 * 299);
  // One more candle on six timeframes is not enough ...
  for (int i = 0; i < 6; ++i) s.seed(minutes[i], prism_test::wavy_series("BTCUSDT", minutes[i], 1));
  EXPECT_EQ(s.status, 0);
  // ... the run that brings the last one to 300 sets it.
  s.seed(1440, prism_test::wavy_series("BTCUSDT", 1440, 1));
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.regime.count, 0);  // seeding leaves the regime alone
  EXPECT_TRUE(s.regime.ranging);
  EXPECT_FALSE(s.has_signal);
}

TEST(State, SeedingSameCandlesTwiceAdvancesTwice) {
  State s;
  const auto run = prism_test::wavy_series("ETHUSDT", 15, 50);
  s.seed(15, run);
  s.seed(15, run);
  // Seeding does not skip repeated candles: two runs of 50 give 100 bars and 100 closes.
  EXPECT_EQ(s.indicators[2].bar_count, 100);
  EXPECT_EQ(s.closes(2).count, 100u);
  EXPECT_EQ(s.time_history[2].back(), run.back().time);
  EXPECT_TRUE(s.indicators[2].ready);
}

TEST(State, UnknownTimeframeSeedsOneMinuteRecords) {
  State s;
  s.seed(7, prism_test::wavy_series("X", 7, 3));
  // A 7-minute run lands on index 0, filling the bar count, the closes and the volume history.
  EXPECT_EQ(s.indicators[0].bar_count, 3);
  EXPECT_EQ(s.closes(0).count, 3u);
  EXPECT_EQ(s.history[kHistVolume][0].count, 3u);
}

TEST(State, SeedUsesPricesNotTheEventTimeframe) {
  State a, b;
  auto run = prism_test::wavy_series("X", 60, 40);
  a.seed(60, run);
  for (auto& e : run) e.timeframe = 1, e.closed = false, e.symbol = "other";
  b.seed(60, run);
  // Seeding is keyed by the minutes argument and the prices. Changing each event's timeframe,
  // closed flag and symbol leaves RSI and tracker levels the same and puts nothing on index 0.
  EXPECT_EQ(a.indicators[4].rsi, b.indicators[4].rsi);
  EXPECT_EQ(a.trackers[4].long_level, b.trackers[4].long_level);
  EXPECT_EQ(b.indicators[0].bar_count, 0);
}
