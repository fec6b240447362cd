/*
 * Weight tables, momentum lookbacks and the divisor for the PRISM score, plus the result types
 * that score, alignment and update_regime fill.
 */
#pragma once
// The PRISM score over seven timeframes, the 15m/30m/1h alignment and the market regime.
#include <array>
#include <cstdint>

#include "prism/config.h"
#include "prism/indicators.h"

namespace Prism {

struct State;

// The same component order indexes the rows of each WeightTable and ScoreBreakdown::weighted.
inline constexpr int kComponentM = 0, kComponentE = 1, kComponentR = 2, kComponentA = 3, kComponentEA = 4;
using WeightTable = std::array<std::array<double, 7>, 5>;  // [component][timeframe]

// Column 0 is zero in every row of both tables, so the first timeframe adds nothing to the
// weighted score; it still counts toward momentum.
inline constexpr WeightTable kRangingWeights = {{
    {0, 3, 5, 12, 12, 4, 1},
    {0, 0, 1, 4, 4, 2, 1},
    {0, 2, 3, 8, 8, 4, 2},
    {0, 0, 1, 2, 3, 2, 0},
    {0, 0, 1, 3, 4, 2, 0},
}};
inline constexpr WeightTable kTrendingWeights = {{
    {0, 2, 4, 12, 14, 6, 2},
    {0, 0, 1, 5, 6, 2, 1},
    {0, 1, 2, 5, 6, 3, 1},
    {0, 1, 2, 5, 6, 4, 2},
    {0, 0, 1, 3, 4, 2, 0},
}};
inline constexpr std::array<int32_t, 7> kMomentumLookback = {5, 12, 24, 36, 48, 48, 14};
// Equals the sum of all 35 kTrendingWeights entries; the kRangingWeights entries sum to 94.
inline constexpr double kScoreDivisor = 103.0;

struct ScoreBreakdown {
  std::array<double, 7> tf_total{};
  std::array<double, 7> m{};
  std::array<double, 7> e{};
  std::array<double, 7> r{};
  std::array<double, 7> a{};
  std::array<double, 7> ea{};
  std::array<double, 5> weighted{};
  double total = 0;
  double momentum = 0;
  double momentum_part = 0;
  double final = 0;
  double adjusted = 0;
};

struct Alignment {
  bool aligned = false;
  int32_t direction = 0;
  int32_t agreement = 0;
};

// A new symbol starts RANGING.
struct RegimeState {
  bool ranging = true;
  bool candidate = true;
  // Counts consecutive evaluations whose result differs from ranging and equals candidate.
  int32_t count = 0;
  double strength = 0;
};

ScoreBreakdown score(const State& state, bool ranging, int8_t direction, const EngineParams& params);
Alignment alignment(const ScoreBreakdown& breakdown);
double alignment_penalty(const Alignment& alignment, int8_t direction);
void update_regime(RegimeState& regime, const std::array<Indicators, 7>& indicators, const EngineParams& params);

}  // namespace Prism
