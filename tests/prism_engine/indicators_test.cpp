/*
 * Checks the per-timeframe Indicators and the ChannelTracker against values worked out by hand.
 * Indicators::update takes one OHLC candle at a time together with a slow EMA period. The tests
 * pin the first-candle seeding, EMA and MACD arithmetic, directional movement with ADX, and the
 * readiness flags. They also cover the three phases of RSI and ATR: running sums, a single
 * division by 14, then Wilder smoothing. The tracker tests run through Channel, which updates the
 * indicators before the tracker on each candle.
 */
#include <gtest/gtest.h>

#include <vector>

#include "prism/indicators.h"

using Prism::ChannelTracker;
using Prism::Indicators;
using Prism::SymbolConfig;

namespace {

struct Bar {
  double open, high, low, close;
};

// The slow EMA period defaults to 50, and the last argument is always passed as 1.0 here.
void feed(Indicators& ind, const Bar& b, int32_t slow = 50) { ind.update(slow, b.open, b.high, b.low, b.close, 1.0); }

Indicators feed_all(const std::vector<Bar>& bars) {
  Indicators ind;
  for (const Bar& b : bars) feed(ind, b);
  return ind;
}

// A zero-range candle, so its true range comes only from the gap to the previous close.
Bar flat(double p) { return {p, p, p, p}; }

}  // namespace

TEST(Indicators, FirstCandleOnlySeeds) {
  Indicators ind;
  feed(ind, {9, 12, 7, 10});
  EXPECT_TRUE(ind.initialised);
  EXPECT_EQ(ind.bar_count, 1);
  // One candle has no change to measure, so RSI starts at 50, ATR at 0 and every EMA at the close.
  // dmi_count stays 0 until a second candle gives a move.
  EXPECT_DOUBLE_EQ(ind.rsi, 50.0);
  EXPECT_DOUBLE_EQ(ind.atr, 0.0);
  for (double ema : {ind.ema20, ind.ema50, ind.ema100, ind.ema200, ind.ema_slow, ind.ema_slow_prev, ind.ema12, ind.ema26})
    EXPECT_DOUBLE_EQ(ema, 10.0);
  EXPECT_DOUBLE_EQ(ind.prev_high, 12.0);
  EXPECT_DOUBLE_EQ(ind.prev_low, 7.0);
  EXPECT_FALSE(ind.ready);
  EXPECT_EQ(ind.dmi_count, 0);
}

TEST(Indicators, SecondCandleRsiByDirection) {
  struct Case {
    double second;
    double rsi;
  };
  // An unchanged close counts as no loss, so it gives RSI 100 just like a rise; a fall gives 0.
  for (const Case& c : {Case{11, 100.0}, Case{10, 100.0}, Case{9, 0.0}}) {
    const Indicators ind = feed_all({flat(10), flat(c.second)});
    EXPECT_DOUBLE_EQ(ind.rsi, c.rsi) << "second close " << c.second;
    EXPECT_EQ(ind.rsi_count, 1);
  }
}

TEST(Indicators, EmaAndMacdAgainstHandValues) {
  // Closes 10, 12, 11.
  const Indicators two = feed_all({flat(10), flat(12)});
  // EMA20 uses alpha 2/21: 10 + 2/21 * 2 = 10.190476. MACD is EMA12 minus EMA26: (10 + 4/13) - (10
  // + 4/27) = 0.159544. The signal line starts from 0 with alpha 2/10, giving 0.2 * 0.159544 =
  // 0.031909.
  EXPECT_NEAR(two.ema20, 10.190476190476, 1e-11);
  EXPECT_NEAR(two.macd, 0.159544159544, 1e-11);
  EXPECT_NEAR(two.macd_signal, 0.031908831909, 1e-11);
  EXPECT_NEAR(two.macd_hist, 0.127635327635, 1e-11);
  EXPECT_TRUE(two.macd_positive);

  const Indicators three = feed_all({flat(10), flat(12), flat(11)});
  EXPECT_NEAR(three.ema20, 10.267573696145, 1e-11);
  EXPECT_NEAR(three.ema50, 10.114571318724, 1e-11);
  EXPECT_NEAR(three.macd, 0.202952898110, 1e-11);
  EXPECT_NEAR(three.macd_signal, 0.066117645149, 1e-11);
  EXPECT_NEAR(three.macd_hist, 0.136835252961, 1e-11);
  // macd_hist_prev holds the histogram of the candle before, here the two-candle value.
  EXPECT_NEAR(three.macd_hist_prev, 0.127635327635, 1e-11);
  // RSI from the sums: gains 2, losses 1.
  EXPECT_NEAR(three.rsi, 100.0 - 100.0 / 3.0, 1e-11);
}

TEST(Indicators, SlowEmaFollowsItsPeriodAndKeepsPrevious) {
  Indicators ind;
  feed(ind, flat(10), 9);
  feed(ind, flat(20), 9);  // alpha 2/10
  EXPECT_DOUBLE_EQ(ind.ema_slow_prev, 10.0);
  EXPECT_DOUBLE_EQ(ind.ema_slow, 12.0);
  // The period is read on every update, so changing it only changes alpha from the current value:
  // 12 + 2/4 * (20 - 12) = 16.
  feed(ind, flat(20), 3);  // alpha 2/4, continuing from 12
  EXPECT_DOUBLE_EQ(ind.ema_slow_prev, 12.0);
  EXPECT_DOUBLE_EQ(ind.ema_slow, 16.0);
}

TEST(Indicators, RsiSumsThenDivisionThenWilder) {
  // 14 changes: ten gains of 1 and four losses of 1, then a gain of 3.
  std::vector<Bar> bars = {flat(100)};
  const int deltas[14] = {1, 1, -1, 1, 1, -1, 1, 1, -1, 1, 1, -1, 1, 1};
  double p = 100;
  for (int d : deltas) bars.push_back(flat(p += d));

  Indicators ind;
  for (size_t i = 0; i < bars.size(); ++i) {
    feed(ind, bars[i]);
    // Before the 14th change, avg_gain and avg_loss hold plain sums, and RSI is taken from their
    // ratio.
    if (i == 13) {  // 13 changes: still plain sums (9 gains, 4 losses)
      EXPECT_DOUBLE_EQ(ind.avg_gain, 9.0);
      EXPECT_DOUBLE_EQ(ind.avg_loss, 4.0);
      EXPECT_NEAR(ind.rsi, 100.0 - 100.0 / (1.0 + 9.0 / 4.0), 1e-12);
    }
  }
  EXPECT_EQ(ind.rsi_count, 14);
  // On the 14th change the sums are divided by 14 once, giving 10/14 and 4/14 and an RSI of 100 -
  // 100/(1 + 2.5) = 71.43.
  EXPECT_NEAR(ind.avg_gain, 10.0 / 14.0, 1e-12);
  EXPECT_NEAR(ind.avg_loss, 4.0 / 14.0, 1e-12);
  EXPECT_NEAR(ind.rsi, 71.428571428571, 1e-9);

  // From here Wilder smoothing applies: gain (13 * 10/14 + 3) / 14 = 0.87755, and loss 13 * 4/14 /
  // 14 = 0.26531.
  feed(ind, flat(p + 3));
  EXPECT_EQ(ind.rsi_count, 14);
  EXPECT_NEAR(ind.avg_gain, 0.8775510204081634, 1e-12);
  EXPECT_NEAR(ind.avg_loss, 0.26530612244897955, 1e-12);
  EXPECT_NEAR(ind.rsi, 76.785714285714, 1e-9);
}

TEST(Indicators, AtrIsSumOverFourteenWhileWarming) {
  // Range 2 around a flat close: every true range is 2.
  Indicators ind;
  for (int k = 1; k <= 20; ++k) {
    feed(ind, {100, 101, 99, 100});
    // The first candle adds no range, so candle k holds k-1 ranges of 2 and ATR is their sum over
    // 14. Candle 15 reaches 2.0.
    if (k <= 15) {
      EXPECT_NEAR(ind.atr, 2.0 * (k - 1) / 14.0, 1e-12) << "candle " << k;
    }
  }
  EXPECT_NEAR(ind.atr, 2.0, 1e-12);  // Wilder form keeps the steady value
}

TEST(Indicators, DirectionalMovementHandTable) {
  struct Row {
    Bar bar;
    double tr_sum, plus_dm_sum, minus_dm_sum, plus_di, minus_di, adx;
  };
  // The DIs use the raw sums: plus_di = 100 * plus_dm_sum / tr_sum. In row 2 the up move 11 - 10 =
  // 1 beats the down move 8 - 8.5, and the true range is 11 - 8.5 = 2.5. That gives +DI 40 and a
  // DX of 100, which becomes the first ADX.
  const std::vector<Row> rows = {
      {{9, 10, 8, 9}, 0, 0, 0, 0, 0, 0},
      {{9, 11, 8.5, 10.5}, 2.5, 1, 0, 40, 0, 100},            // up 1 > down -0.5
      {{10.5, 10.8, 9, 9.5}, 4.3, 1, 0, 100 / 4.3, 0, 100},   // up -0.2, down -0.5: neither counts
      {{9.5, 10, 8, 8.2}, 6.3, 1, 1, 100 / 6.3, 100 / 6.3, 200.0 / 3},  // down 1: DX 0 joins the mean
  };
  Indicators ind;
  for (size_t i = 0; i < rows.size(); ++i) {
    feed(ind, rows[i].bar);
    SCOPED_TRACE(i);
    EXPECT_NEAR(ind.tr_sum, rows[i].tr_sum, 1e-12);
    EXPECT_NEAR(ind.atr, rows[i].tr_sum / 14, 1e-12);
    EXPECT_NEAR(ind.plus_dm_sum, rows[i].plus_dm_sum, 1e-12);
    EXPECT_NEAR(ind.minus_dm_sum, rows[i].minus_dm_sum, 1e-12);
    EXPECT_NEAR(ind.plus_di, rows[i].plus_di, 1e-9);
    EXPECT_NEAR(ind.minus_di, rows[i].minus_di, 1e-9);
    EXPECT_NEAR(ind.adx, rows[i].adx, 1e-9);
  }
}

TEST(Indicators, EqualUpAndDownMovesCountForNeither) {
  // Inside bar shrinking by 5 on both sides: up = down = -5.
  Indicators ind = feed_all({{100, 110, 90, 100}, {100, 105, 95, 100}});
  EXPECT_DOUBLE_EQ(ind.plus_dm_sum, 0);
  EXPECT_DOUBLE_EQ(ind.minus_dm_sum, 0);
  // Outside bar growing by 5 on both sides: up = down = +5.
  feed(ind, {100, 110, 90, 100});
  EXPECT_DOUBLE_EQ(ind.plus_dm_sum, 0);
  EXPECT_DOUBLE_EQ(ind.minus_dm_sum, 0);
}

TEST(Indicators, AdxIsMeanForTwentySevenUpdatesThenWilder) {
  Indicators ind;
  feed(ind, {100, 101, 99, 100});
  std::vector<double> dx;
  double p = 100;
  for (int i = 1; i <= 30; ++i) {
    // The varying offsets keep both DIs nonzero and unequal, so every update adds a real DX.
    p += (i % 3 == 0) ? -1.5 : 1.0;
    const double prev_adx = ind.adx;
    feed(ind, {p, p + 0.5 + (i % 4) * 0.2, p - 0.5 - (i % 5) * 0.1, p});
    ASSERT_GT(ind.plus_di + ind.minus_di, 1e-10);
    const double d = 100 * std::abs(ind.plus_di - ind.minus_di) / (ind.plus_di + ind.minus_di);
    dx.push_back(d);
    // Through the 27th update ADX is the running mean of all DX values; from the 28th it is Wilder
    // smoothed from the previous ADX.
    if (ind.dmi_count <= 27) {
      double sum = 0;
      for (double v : dx) sum += v;
      EXPECT_NEAR(ind.adx, sum / dx.size(), 1e-9) << "update " << ind.dmi_count;
    } else {
      EXPECT_NEAR(ind.adx, (13 * prev_adx + d) / 14, 1e-9) << "update " << ind.dmi_count;
    }
  }
}

TEST(Indicators, FlatPriceSeries) {
  Indicators ind;
  for (int k = 1; k <= 300; ++k) {
    feed(ind, flat(42));
    // The readiness flags turn on at 100, 150 and 300 candles, and history_ready shares the 300
    // mark with ready_300.
    EXPECT_EQ(ind.ready, k >= 100);
    EXPECT_EQ(ind.ready_150, k >= 150);
    EXPECT_EQ(ind.history_ready, k >= 300);
    EXPECT_EQ(ind.ready_300, k >= 300);
  }
  EXPECT_DOUBLE_EQ(ind.rsi, 100.0);  // no loss ever
  EXPECT_DOUBLE_EQ(ind.atr, 0.0);
  // With both DIs at zero no DX is formed, so dx_sum and ADX never move, yet dmi_count still
  // counts every candle after the first.
  EXPECT_DOUBLE_EQ(ind.adx, 0.0);   // both DIs zero: ADX untouched
  EXPECT_DOUBLE_EQ(ind.dx_sum, 0.0);
  // Flat closes give a MACD of exactly 0, which does not count as positive.
  EXPECT_DOUBLE_EQ(ind.macd, 0.0);
  EXPECT_FALSE(ind.macd_positive);
  EXPECT_DOUBLE_EQ(ind.ema200, 42.0);
  EXPECT_EQ(ind.dmi_count, 299);
}

// ---- Channel tracker ----

namespace {

// Holds one timeframe's indicators, tracker and config. step must update the indicators first,
// because the tracker places its levels using the fresh ATR.
struct Channel {
  Indicators ind;
  ChannelTracker tracker;
  SymbolConfig config;

  void step(const Bar& b, int64_t time = 0) {
    ind.update(config.ema_slow, b.open, b.high, b.low, b.close, 1);
    tracker.update(ind, config, b.open, b.high, b.low, b.close, time);
  }
};

}  // namespace

TEST(ChannelTracker, UninitialisedIndicatorsLeaveItAlone) {
  Indicators ind;
  ChannelTracker t;
  t.update(ind, SymbolConfig{}, 1, 2, 0, 1, 0);
  EXPECT_FALSE(t.initialised);
  // Without initialised indicators the tracker stays uninitialised, and bars keeps its 999
  // default.
  EXPECT_EQ(t.bars, 999);
}

TEST(ChannelTracker, FirstFlipIsLongContinuationOnSecondCandle) {
  Channel ch;
  ch.step({100, 101, 99, 100}, 1000);
  EXPECT_TRUE(ch.tracker.initialised);
  EXPECT_EQ(ch.tracker.state, Prism::kStateNone);
  EXPECT_FALSE(ch.tracker.active);
  // ATR after candle 1 is 0: levels sit on the close.
  EXPECT_DOUBLE_EQ(ch.tracker.long_level, 100);
  EXPECT_DOUBLE_EQ(ch.tracker.short_level, 100);

  // The move out of the none state is LONG and counts as a continuation. The new long_level trails
  // the close by 1.1 * ATR, while flip_short_level records the untouched short level.
  ch.step({100, 103, 99.5, 102}, 2000);  // TR 3.5 -> atr 0.25, d 0.275
  const ChannelTracker& t = ch.tracker;
  EXPECT_EQ(t.state, Prism::kStateLong);
  EXPECT_TRUE(t.active);
  EXPECT_EQ(t.direction, 1);
  EXPECT_FALSE(t.reversal);
  EXPECT_EQ(t.bars, 0);
  EXPECT_DOUBLE_EQ(t.entry_price, 102);
  EXPECT_EQ(t.flip_time, 2000);
  EXPECT_NEAR(t.long_level, 102 - 1.1 * 0.25, 1e-12);
  EXPECT_NEAR(t.flip_long_level, 102 - 1.1 * 0.25, 1e-12);
  EXPECT_DOUBLE_EQ(t.flip_short_level, 100);  // the other level keeps its value
  EXPECT_TRUE(t.body_ok);                     // body 2 of range 3.5
}

TEST(ChannelTracker, LaterFlipsAreReversalsAndEntriesLastThreeCandles) {
  Channel ch;
  ch.step(flat(100));
  ch.step({100, 100.5, 99.5, 100.4});  // LONG, continuation
  ASSERT_EQ(ch.tracker.state, Prism::kStateLong);
  // bars counts candles since the flip; under the default config the entry stays active for bars 0
  // to 2.
  ch.step({100.4, 100.6, 100.2, 100.5});
  EXPECT_TRUE(ch.tracker.active);
  EXPECT_EQ(ch.tracker.bars, 1);
  ch.step({100.5, 100.7, 100.3, 100.6});
  EXPECT_TRUE(ch.tracker.active);
  EXPECT_EQ(ch.tracker.bars, 2);
  ch.step({100.6, 100.8, 100.4, 100.7});
  EXPECT_FALSE(ch.tracker.active);  // third candle after the flip closes it
  EXPECT_EQ(ch.tracker.bars, 3);

  // A flip out of LONG is a reversal and records prev_state. The new short_level sits 1.1 * ATR
  // above the close.
  ch.step({100.7, 100.7, 90, 90.5});  // a crash through the LONG level
  EXPECT_EQ(ch.tracker.state, Prism::kStateShort);
  EXPECT_EQ(ch.tracker.direction, -1);
  EXPECT_TRUE(ch.tracker.reversal);
  EXPECT_TRUE(ch.tracker.active);
  EXPECT_EQ(ch.tracker.prev_state, Prism::kStateLong);
  EXPECT_NEAR(ch.tracker.short_level, 90.5 + 1.1 * ch.ind.atr, 1e-12);
}

TEST(ChannelTracker, ExactLevelDoesNotFlipWithZeroAtr) {
  // k_atr 0 gives d = 0: the levels sit on the closes.
  Channel ch;
  ch.config.k_atr = 0;
  ch.step(flat(100));
  ch.step(flat(100));  // LONG at 100 (long_level 100 is not above the close)
  ASSERT_EQ(ch.tracker.state, Prism::kStateLong);
  // A close equal to long_level does not flip; only a close strictly below it does.
  ch.step(flat(100));  // long_level stays 100, equal to the close: no flip
  EXPECT_EQ(ch.tracker.state, Prism::kStateLong);
  // While LONG, long_level only ratchets upward, so the flat 101 candle lifts it to 101.
  ch.step(flat(101));  // ratchets to 101
  EXPECT_DOUBLE_EQ(ch.tracker.long_level, 101);
  ch.step(flat(100.5));  // 101 > 100.5: SHORT
  EXPECT_EQ(ch.tracker.state, Prism::kStateShort);
  EXPECT_DOUBLE_EQ(ch.tracker.short_level, 100.5);
  EXPECT_FALSE(ch.tracker.body_ok);  // a zero range never passes the body test
  ch.step(flat(100.5));  // close equal to the SHORT level: no flip
  EXPECT_EQ(ch.tracker.state, Prism::kStateShort);
}

TEST(ChannelTracker, BodyRatioTest) {
  struct Case {
    Bar flip;
    bool ok;
  };
  // Flip candles with a range of 1 after a flat first candle at 100.
  for (const Case& c : {Case{{100.0, 100.5, 99.5, 100.36}, true}, Case{{100.0, 100.5, 99.5, 100.34}, false},
                        Case{{100.4, 100.9, 99.9, 100.0}, true}}) {
    // Each flip candle has a range of 1. Bodies of 0.36, and of 0.4 on a falling candle that still
    // flips LONG, pass, while 0.34 fails, so the body is measured in absolute size.
    Channel ch;
    ch.step(flat(100));
    ch.step(c.flip);
    ASSERT_TRUE(ch.tracker.active);
    EXPECT_EQ(ch.tracker.body_ok, c.ok) << c.flip.close;
  }
}

TEST(ChannelTracker, FlipOnClosingCandleOpensNewEntry) {
  Channel ch;
  ch.config.max_bars = 0;  // entry lives on its flip candle only
  ch.config.k_atr = 0;
  ch.step(flat(100));
  ch.step(flat(100));  // LONG
  ASSERT_TRUE(ch.tracker.active);
  ch.step(flat(99));  // closes the old entry and flips SHORT on the same candle
  // The new SHORT entry is active with bars reset to 0, instead of being left closed by the old
  // entry's expiry.
  EXPECT_TRUE(ch.tracker.active);
  EXPECT_EQ(ch.tracker.direction, -1);
  EXPECT_EQ(ch.tracker.bars, 0);
}
