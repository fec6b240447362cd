/*
 * Turns the engine parameters and per-symbol overrides into the values a symbol is evaluated with.
 * sanitized replaces an ema_slow below 1 and non-finite doubles with EngineParams defaults; its
 * other integer fields pass through. resolve_config sanitizes the parameters, takes each override
 * or else the parameter, and checks the result again against SymbolConfig defaults because
 * overrides are never sanitized.
 */
#include "prism/config.h"

#include <cmath>

namespace Prism {
namespace {

// Example: 0 or -5 becomes the fallback 50.
int32_t period_or(int32_t value, int32_t fallback) { return value >= 1 ? value : fallback; }
// NaN and infinities fall back; finite values, negative ones included, stay.
double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

EngineParams sanitized(const EngineParams& params) {
  const EngineParams d{};
  EngineParams p = params;
  p.ema_slow = period_or(p.ema_slow, d.ema_slow);
  p.k_atr = finite_or(p.k_atr, d.k_atr);
  p.body_min = finite_or(p.body_min, d.body_min);
  p.score_norm = finite_or(p.score_norm, d.score_norm);
  p.mom_scale = finite_or(p.mom_scale, d.mom_scale);
  p.sentiment = finite_or(p.sentiment, d.sentiment);
  p.trend_str = finite_or(p.trend_str, d.trend_str);
  p.thr_trend = finite_or(p.thr_trend, d.thr_trend);
  p.thr_range = finite_or(p.thr_range, d.thr_range);
  p.rsi_ob = finite_or(p.rsi_ob, d.rsi_ob);
  p.rsi_os = finite_or(p.rsi_os, d.rsi_os);
  p.mom_oh = finite_or(p.mom_oh, d.mom_oh);
  return p;
}

SymbolConfig resolve_config(const EngineParams& raw_params, const AssetConfig& o) {
  const EngineParams p = sanitized(raw_params);
  const SymbolConfig d{};
  SymbolConfig c;
  // Example: an override of 0 gives 50 even when the parameter is 20.
  c.ema_slow = period_or(o.ema_slow.value_or(p.ema_slow), d.ema_slow);
  c.k_atr = finite_or(o.k_atr.value_or(p.k_atr), d.k_atr);
  // Taken without any check.
  c.max_bars = o.max_bars.value_or(p.max_bars);
  c.body_min = finite_or(o.body_min.value_or(p.body_min), d.body_min);
  c.thr_trend = finite_or(o.thr_trend.value_or(p.thr_trend), d.thr_trend);
  c.thr_range = finite_or(o.thr_range.value_or(p.thr_range), d.thr_range);
  c.rsi_ob = finite_or(o.rsi_ob.value_or(p.rsi_ob), d.rsi_ob);
  c.rsi_os = finite_or(o.rsi_os.value_or(p.rsi_os), d.rsi_os);
  // There is no engine parameter for this, so a missing override gives 55.
  c.rsi_bull_low = finite_or(o.rsi_bull_low.value_or(d.rsi_bull_low), d.rsi_bull_low);
  // Timeframes whose minimum is not finite are left out of the map.
  for (const auto& [minutes, value] : o.min_score)
    if (std::isfinite(value)) c.min_score[minutes] = value;
  c.allowed_types = o.allowed_types;
  // A timeframe given in the overrides keeps its own list, even an empty one: {15: {1}} leaves 15
  // with reversals only and fills 240 with {0} and 5 with {0, 1}.
  for (uint16_t minutes : {1, 5, 15, 30, 60, 240, 1440}) {
    if (c.allowed_types.count(minutes)) continue;
    if (minutes == 240 || minutes == 1440)
      c.allowed_types[minutes] = {0};  // long timeframes take continuations only
    else
      c.allowed_types[minutes] = {0, 1};
  }
  return c;
}

}  // namespace Prism
