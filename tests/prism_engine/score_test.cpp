/*
 * Checks the scoring: the two weight tables, how per-timeframe components add up to a total out of
 * 100, momentum, the alignment penalty over the 15m, 30m and 60m totals, and the regime update
 * with its hysteresis. States come from the fixture helpers, and score takes a ranging flag, an
 * entry direction and engine parameters. Expected values are worked from the weights; both tables'
 * totals are divided by 103.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"
#include "prism/score.h"
#include "prism/state.h"

using namespace Prism;
using prism_test::fill_closes;
using prism_test::make_bearish;
using prism_test::make_bullish;

TEST(Score, WeightTablesTotals) {
  auto total = [](const WeightTable& t) {
    double sum = 0;
    for (const auto& row : t)
      for (double w : row) sum += w;
    return sum;
  };
  // Ranging weights add up to 94 and trending weights to 103. Column 0 (1m) is 0 in every row of
  // both tables, which is why 1m never moves the total.
  EXPECT_DOUBLE_EQ(total(kRangingWeights), 94);
  EXPECT_DOUBLE_EQ(total(kTrendingWeights), 103);
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(kRangingWeights[c][0], 0);
    EXPECT_EQ(kTrendingWeights[c][0], 0);
  }
}

TEST(Score, NothingReadyLeavesSentimentOnly) {
  State s;
  const ScoreBreakdown b = score(s, true, 1, EngineParams{});
  EXPECT_DOUBLE_EQ(b.total, 0);
  EXPECT_DOUBLE_EQ(b.momentum, 0);
  // With nothing ready, total and momentum are 0, while final and adjusted both come out at -1.0.
  EXPECT_DOUBLE_EQ(b.final, -1.0);
  EXPECT_DOUBLE_EQ(b.adjusted, -1.0);
}

TEST(Score, FullyBullishUnderBothTables) {
  State s;
  for (int tf = 0; tf < 7; ++tf) make_bullish(s, tf);
  // TRENDING: every component 1 (A at ADX 30 is 1.0): the weights sum to 103.
  const ScoreBreakdown t = score(s, false, 1, EngineParams{});
  // Every component is 1, so the weighted sum equals the table total 103, and 103 / 103 * 100
  // gives 100. M carries 40 of the weight, A carries 20, and 60m carries 36.
  EXPECT_NEAR(t.total, 100.0, 1e-12);
  EXPECT_NEAR(t.weighted[kComponentM], 40, 1e-12);
  EXPECT_NEAR(t.weighted[kComponentA], 20, 1e-12);
  EXPECT_NEAR(t.tf_total[4], 14 + 6 + 6 + 6 + 4, 1e-12);
  // RANGING: A at ADX 30 is 1.2, still divided by 103.
  const ScoreBreakdown r = score(s, true, 1, EngineParams{});
  // The sum is 37 + 12 + 27 + 9.6 + 10 = 95.6, and 95.6 / 103 * 100 ≈ 92.8. A's ranging weight of
  // 8 counts at 1.2.
  EXPECT_NEAR(r.total, (37 + 12 + 27 + 8 * 1.2 + 10) / 103.0 * 100.0, 1e-12);
  // 1m counts nothing but its values are filled in; its E is 0.
  EXPECT_DOUBLE_EQ(r.m[0], 1);
  EXPECT_DOUBLE_EQ(r.e[0], 0);
  EXPECT_DOUBLE_EQ(r.r[0], 1);
  EXPECT_DOUBLE_EQ(r.a[0], 1.2);
  EXPECT_DOUBLE_EQ(r.ea[0], 1);
  EXPECT_DOUBLE_EQ(r.tf_total[0], 0);
  EXPECT_DOUBLE_EQ(r.e[1], 0);  // 5m has no E weight either
}

TEST(Score, OneMinuteNeverMovesTotal) {
  State a, b;
  make_bullish(a, 4);
  make_bullish(b, 4);
  make_bearish(b, 0, 10, 60);
  // b stacks a bearish 1m state on the same 60m state as a, and the totals still match exactly.
  EXPECT_DOUBLE_EQ(score(a, true, 1, {}).total, score(b, true, 1, {}).total);
}

TEST(Score, ComponentBands) {
  struct Case {
    double rsi;
    double r_long;
    double r_short;
  };
  const SymbolConfig cfg;
  // Long R is 0.5 at RSI 80, 1 from 56 to 75, 0 from 45 to 55 and -1 below 45. Short R mirrors
  // this: 1 from 25 to 44.9, 0.5 at 24 and -1 from 56 up.
  for (const Case& c : {Case{80, 0.5, -1}, Case{75, 1, -1}, Case{56, 1, -1}, Case{55, 0, 0}, Case{45, 0, 0},
                        Case{44.9, -1, 1}, Case{25, -1, 1}, Case{24, -1, 0.5}}) {
    Indicators ind;
    ind.rsi = c.rsi;
    EXPECT_EQ(ind.score_r_long(cfg), c.r_long) << c.rsi;
    EXPECT_EQ(ind.score_r_short(cfg), c.r_short) << c.rsi;
  }
  struct ACase {
    double adx;
    double ranging;
    double trending;
  };
  // Below ADX 15 both tables give 0. Ranging steps 0.5, 1.0, 1.2 and 1.5 at 15, 20, 25 and 40.
  // Trending stays 0 through 20, then gives 1.0 at 25 and 1.5 at 40.
  for (const ACase& c : {ACase{14.9, 0, 0}, ACase{15, 0.5, 0}, ACase{20, 1.0, 0}, ACase{25, 1.2, 1.0},
                         ACase{40, 1.5, 1.5}}) {
    Indicators ind;
    ind.adx = c.adx;
    EXPECT_EQ(ind.score_a(true), c.ranging) << c.adx;
    EXPECT_EQ(ind.score_a(false), c.trending) << c.adx;
  }
  Indicators ind;
  ind.ema20 = 10, ind.ema50 = 9, ind.ema100 = 11, ind.ema200 = 12;
  EXPECT_EQ(ind.score_ea(11), 0.0);  // close > ema20, ema20 > ema50 only
  EXPECT_EQ(ind.score_ea(9), -0.5);
}

TEST(Score, ShortEntryScoresRsiForItsOwnSide) {
  State s;
  for (int tf = 0; tf < 7; ++tf) make_bearish(s, tf, 40, 30);
  const ScoreBreakdown b = score(s, false, -1, {});
  // M, E, EA fully bearish (-1), R favourable (+1), A +1.
  EXPECT_NEAR(b.weighted[kComponentR], 18, 1e-12);
  // The weighted sum is -27, so the total is -27 / 103 * 100 ≈ -26.2.
  EXPECT_NEAR(b.total, (-40 - 15 + 18 + 20 - 10) / 103.0 * 100.0, 1e-12);
}

TEST(Score, Momentum) {
  struct Case {
    int tf;
    int count;
    double old_value, last;
    double momentum;
  };
  // Lookback of 15m is 24: 25 closes are needed.
  for (const Case& c : {Case{2, 25, 99, 100, 20}, Case{2, 25, 95, 100, 100}, Case{2, 25, 94, 100, 100},
                        Case{2, 24, 50, 100, 0}, Case{0, 6, 101, 100, 20}, Case{6, 15, 0, 0, 0}}) {
    State s;
    fill_closes(s, c.tf, c.count, c.old_value, c.last);
    const ScoreBreakdown b = score(s, true, 1, {});
    // Per the rows, a 1% move gives 20, and both 5% and 6% give 100. One close short of lookback +
    // 1 gives 0. A 1m fall from 101 to 100 also gives 20. momentum_part is momentum times 0.14.
    EXPECT_NEAR(b.momentum, c.momentum, 1e-9) << "tf " << c.tf << " count " << c.count;
    EXPECT_NEAR(b.momentum_part, c.momentum * 0.14, 1e-9);
  }
  // Two timeframes counted: the mean of 1% and 3% is 2% -> 40.
  State s;
  fill_closes(s, 2, 30, 99, 100);
  fill_closes(s, 4, 60, 97, 100);
  EXPECT_NEAR(score(s, true, 1, {}).momentum, 40, 1e-9);
}

TEST(Alignment, PenaltyTable) {
  struct Case {
    double t15, t30, t60;
    int8_t entry;
    double penalty;
  };
  // Per the rows, three totals all on the entry's side give 0, and all three against it give
  // -0.56. A split with one against gives -1.6, as does a NaN. Entry 0 gives -0.56.
  for (const Case& c : {Case{1, 1, 1, 1, 0}, Case{1, 1, -1, 1, -1.6}, Case{-1, -1, -1, 1, -0.56},
                        Case{0, 0, 1, 1, -0.56}, Case{-1, -1, 1, -1, -1.6}, Case{-1, -1, -1, -1, 0},
                        Case{1, 1, 1, 0, -0.56}, Case{NAN, 1, 1, 1, -1.6}}) {
    ScoreBreakdown b;
    b.tf_total[2] = c.t15, b.tf_total[3] = c.t30, b.tf_total[4] = c.t60;
    EXPECT_DOUBLE_EQ(alignment_penalty(alignment(b), c.entry), c.penalty)
        << c.t15 << "," << c.t30 << "," << c.t60 << " entry " << int(c.entry);
  }
  ScoreBreakdown b;
  b.tf_total[2] = 1, b.tf_total[3] = -1, b.tf_total[4] = 0;
  const Alignment a = alignment(b);
  EXPECT_FALSE(a.aligned);
  EXPECT_EQ(a.direction, 0);
  EXPECT_EQ(a.agreement, 0);
}

namespace {

// The first `ready` timeframes are marked ready, and the first `strong` of those get adx_strong
// while the rest get ADX 10. Index 6 (1d) stays not ready unless ready is 7.
std::array<Indicators, 7> regime_inputs(int strong, double adx_strong = 40, int ready = 6) {
  std::array<Indicators, 7> ind{};
  for (int tf = 0; tf < ready; ++tf) {
    ind[tf].ready = true;
    ind[tf].adx = tf < strong ? adx_strong : 10;
  }
  return ind;
}

}  // namespace

TEST(Regime, HysteresisNeedsThreeConsecutiveEvaluations) {
  RegimeState r;
  const EngineParams p;
  const auto trending = regime_inputs(6);
  const auto ranging = regime_inputs(0);
  // The state starts ranging. A switch needs three trending evaluations in a row, and the count
  // returns to 0 both when an evaluation points back and when the switch happens.
  update_regime(r, trending, p);
  update_regime(r, trending, p);
  EXPECT_TRUE(r.ranging);
  EXPECT_EQ(r.count, 2);
  update_regime(r, ranging, p);  // points back: count resets
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(r.candidate);
  update_regime(r, trending, p);
  update_regime(r, trending, p);
  EXPECT_TRUE(r.ranging);
  update_regime(r, trending, p);
  EXPECT_FALSE(r.ranging);
  EXPECT_EQ(r.count, 0);
  EXPECT_NEAR(r.strength, 0.5, 1e-12);  // (40 - 20) / 40
}

TEST(Regime, ResultRules) {
  struct Case {
    std::array<Indicators, 7> ind;
    bool ranging;
    double strength;
    double trend_str = 0.2;
  };
  const EngineParams p;
  auto one_day_strong = regime_inputs(2);
  one_day_strong[6].ready = true;
  one_day_strong[6].adx = 80;
  // The rows fit a strength of (ADX - 20) / 40 per timeframe, kept within 0..1 and averaged over
  // the ready timeframes below 1d. For example, three at 0.5 and three at 0 give 0.25, while three
  // ready at ADX 80 give 1.0. Trending needs strength strictly above trend_str and more than two
  // strong timeframes.
  const Case cases[] = {
      {regime_inputs(3), false, 0.5 * 3 / 6},       // three strong, mean strength 0.25 > 0.2
      {regime_inputs(2), true, 0.5 * 2 / 6},        // only two strong
      {regime_inputs(6, 30), true, 0.25, 0.25},     // strength equal to trend_str is not above it
      {regime_inputs(0, 0, 0), true, 0.0},          // nothing ready
      {one_day_strong, true, 0.5 * 2 / 6},          // 1d never takes part
      {regime_inputs(3, 80, 3), false, 1.0},        // strength is limited to 1 per timeframe
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    RegimeState r;
    EngineParams fast = p;
    // With hysteresis 1, a single update decides the regime.
    fast.regime_hyst = 1;
    fast.trend_str = cases[i].trend_str;
    update_regime(r, cases[i].ind, fast);
    EXPECT_EQ(r.ranging, cases[i].ranging) << "case " << i;
    EXPECT_NEAR(r.strength, cases[i].strength, 1e-12) << "case " << i;
  }
}
