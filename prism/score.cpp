/*
 * Turns one symbol's State into the PRISM score. For each ready timeframe, five component scores
 * are weighted by the regime's table and summed both per timeframe and per component; that sum is
 * scaled to total, and momentum and sentiment are then added on. alignment votes with the 15m, 30m
 * and 1h totals that score produced, alignment_penalty maps that vote to a fixed adjustment, and
 * update_regime decides the regime flag passed as ranging.
 */
#include "prism/score.h"

#include <algorithm>
#include <cmath>

#include "prism/state.h"

namespace Prism {

ScoreBreakdown score(const State& state, bool ranging, int8_t direction, const EngineParams& params) {
  ScoreBreakdown b{};
  const WeightTable& w = ranging ? kRangingWeights : kTrendingWeights;

  for (int tf = 0; tf < 7; ++tf) {
    const Indicators& ind = state.indicators[tf];
    // An unready timeframe leaves its entries, and its share of every sum, at zero.
    if (!ind.ready) continue;
    const History& closes = state.closes(tf);
    const double close = closes.count > 0 ? closes.back() : 0.0;
    const std::array<double, 5> v = {
        ind.score_m(),
        ind.score_e(close, w[kComponentE][tf]),
        direction == 1 ? ind.score_r_long(state.config) : ind.score_r_short(state.config),
        ind.score_a(ranging),
        ind.score_ea(close),
    };
    b.m[tf] = v[kComponentM];
    b.e[tf] = v[kComponentE];
    b.r[tf] = v[kComponentR];
    b.a[tf] = v[kComponentA];
    b.ea[tf] = v[kComponentEA];
    for (int c = 0; c < 5; ++c) {
      const double part = w[c][tf] * v[c];
      b.tf_total[tf] += part;
      b.weighted[c] += part;
    }
  }

  double sum = 0;
  for (double x : b.weighted) sum += x;
  // Example: weighted parts summing to 51.5 give 51.5 / 103 * 100 = 50.
  b.total = sum / kScoreDivisor * 100.0;

  // Momentum: mean absolute change in percent over each timeframe's own lookback.
  double change_sum = 0;
  int counted = 0;
  for (int tf = 0; tf < 7; ++tf) {
    const History& closes = state.closes(tf);
    const auto lookback = static_cast<uint64_t>(kMomentumLookback[tf]);
    // A timeframe needs more closes than its lookback, for example more than 5 for the first one.
    if (closes.count <= lookback) continue;
    const double last = closes.back();
    const double old = closes.back(lookback);
    if (std::abs(last) < 1e-10) continue;
    ++counted;
    change_sum += std::abs((last - old) / last * 100.0);
  }
  if (counted > 0) {
    // Example: a mean change of 2% gives 2 / 5 * 100 = 40; a mean change of 5% or more clamps to
    // 100.
    b.momentum = (change_sum / counted) / 5.0 * 100.0;
    if (b.momentum < 0) b.momentum = 0;
    if (b.momentum > 100) b.momentum = 100;
  }

  b.momentum_part = b.momentum * params.mom_scale;
  b.final = b.total + b.momentum_part + params.sentiment;
  b.adjusted = b.final;
  return b;
}

Alignment alignment(const ScoreBreakdown& breakdown) {
  int pos = 0, neg = 0;
  for (int tf : {2, 3, 4}) {
    const double t = breakdown.tf_total[tf];
    if (t > 0) ++pos;
    else if (t < 0) ++neg;
  }
  Alignment a;
  // Two of three votes are enough: totals +1, +2 and -3 give aligned, direction 1 and agreement 1.
  // A zero total votes for neither side.
  a.aligned = pos > 1 || neg > 1;
  a.direction = pos > 1 ? 1 : (neg > 1 ? -1 : 0);
  a.agreement = (pos == 3 || neg == 3) ? 2 : ((pos == 2 || neg == 2) ? 1 : 0);
  return a;
}

double alignment_penalty(const Alignment& alignment, int8_t direction) {
  // Only a LONG or SHORT request that matches an aligned vote avoids the -0.56 default: all three
  // agreeing costs nothing, and two of three cost -1.6.
  if ((direction == 1 || direction == -1) && alignment.direction == direction && alignment.aligned) {
    if (alignment.agreement == 2) return 0.0;
    if (alignment.agreement == 1) return -1.6;
  }
  return -0.56;
}

void update_regime(RegimeState& regime, const std::array<Indicators, 7>& indicators, const EngineParams& params) {
  int n = 0, strong = 0;
  double strength_sum = 0;
  for (int tf = 0; tf < 6; ++tf) {  // 1d takes no part
    const Indicators& ind = indicators[tf];
    if (!ind.ready) continue;
    ++n;
    if (ind.adx > 20) ++strong;
    // An ADX of 20 maps to 0, 40 maps to 0.5, and 60 or more maps to 1.
    strength_sum += std::min(1.0, std::max(0.0, (ind.adx - 20.0) / 40.0));
  }
  regime.strength = n > 0 ? strength_sum / n : 0.0;
  const bool result = strong < params.trend_tfs || regime.strength <= params.trend_str;  // true = RANGING

  if (result == regime.ranging) {
    regime.count = 0;
    regime.candidate = result;
  } else {
    if (regime.candidate == result) {
      regime.count += 1;
    } else {
      regime.candidate = result;
      regime.count = 1;
    }
    // The regime flips only after regime_hyst consecutive calls disagree with it, and one agreeing
    // call resets the streak. Example with regime_hyst 3, starting RANGING: results TREND, TREND,
    // RANGE, TREND leave ranging unchanged, with count 1.
    if (regime.count >= params.regime_hyst) {
      regime.ranging = result;
      regime.count = 0;
    }
  }
}

}  // namespace Prism
