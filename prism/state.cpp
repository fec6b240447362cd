/*
 * Keeps one symbol's per-timeframe candle rings, indicators and channel trackers current, and
 * turns each closed live candle into a signal. Seeding and live evaluation take the same first
 * steps in the same order: append the candle to the rings, count it, update that timeframe's
 * indicators, then its tracker, which is handed the just-updated indicators. Seeding can only move
 * the status from warming up to seeded, once every timeframe's indicators report history_ready.
 * Live evaluation moves a seeded or fully ready state to live, updates the regime and, when the
 * tracker holds an entry, scores it and runs the eight gate checks that decide passed.
 */
#include "prism/state.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Prism {
namespace {

// Six decimals, as printf's "%f" writes them (to_chars with a precision is specified to match
// it), without printf's cost: a failed check writes one or two of these per live candle.
std::string fixed(double value) {
  // The largest double has 309 integer digits, so sign, point and six decimals still fit well
  // inside 400 chars.
  char buf[400];  // the longest double in fixed notation: 309 digits, sign, point and 6 decimals
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  // to_chars writes no terminator; result.ptr marks the end of what it wrote.
  return std::string(buf, result.ptr);
}

bool all_history_ready(const State& state) {
  return std::all_of(state.indicators.begin(), state.indicators.end(),
                     [](const Indicators& ind) { return ind.history_ready; });
}

// All five rings of a timeframe are appended together, so the same back(k) picks the same candle
// in each of them.
void append_candle(State& state, int tf, double high, double low, double close, double volume, int64_t time) {
  state.history[kHistClose][tf].append(close);
  state.history[kHistHigh][tf].append(high);
  state.history[kHistLow][tf].append(low);
  state.history[kHistVolume][tf].append(volume);
  state.time_history[tf].append(time);
}

}  // namespace

// Any unlisted minute count falls to 0, so it is handled as 1m and feeds the 1m rings; 240 gives
// 5, the 4h slot.
int timeframe_index(int16_t minutes) {
  switch (minutes) {
    case 1: return 0;
    case 5: return 1;
    case 15: return 2;
    case 30: return 3;
    case 60: return 4;
    case 240: return 5;
    case 1440: return 6;
    default: return 0;
  }
}

void State::seed(int16_t timeframe, std::span<const CandleEvent> events) {
  const int tf = timeframe_index(timeframe);
  for (const CandleEvent& e : events) {
    append_candle(*this, tf, e.high, e.low, e.close, e.volume, e.time);
    bars_processed += 1;
    indicators[tf].update(config.ema_slow, e.open, e.high, e.low, e.close, e.volume);
    trackers[tf].update(indicators[tf], config, e.open, e.high, e.low, e.close, e.time);
  }
  // Only a warming-up state is promoted, so reseeding a live state leaves it live; while any
  // timeframe's history is not yet ready, the status stays warming up.
  if (status == kWarmingUp && all_history_ready(*this)) status = kSeeded;
}

std::array<GateCheck, 8> gate_signal(const State& state, const ChannelTracker& tracker, const SymbolConfig& config,
                                     const EngineParams& params, double score, double momentum, bool ranging,
                                     int16_t timeframe) {
  std::array<GateCheck, 8> c{};
  // A direction that is neither 1 nor -1 always fails check 1, passes check 6 and is judged as a
  // SHORT in checks 3 and 4.
  const bool is_long = tracker.direction == 1;
  const bool is_short = tracker.direction == -1;
  const double rsi = state.indicators[timeframe_index(timeframe)].rsi;
  // The reason is written only for a check that fails: most pass on most candles.
  auto set = [&](int i, bool ok, auto reason) {
    c[i].ok = ok;
    if (!ok) c[i].reason = reason();
  };

  set(0, tracker.bars <= config.max_bars,
      [&] { return "Signal stale (bars_ago=" + std::to_string(tracker.bars) + ")"; });

  set(1, (score > 0 && is_long) || (score < 0 && is_short),
      [] { return std::string("Direction mismatch (score sign vs entry dir)"); });

  // A per-timeframe min_score, keyed by minutes rather than index, replaces the regime threshold;
  // ranging with thr_range 50 and min_score {15: 40} checks a 15m signal against 40.
  double threshold = ranging ? config.thr_range : config.thr_trend;
  if (auto it = config.min_score.find(static_cast<uint16_t>(timeframe)); it != config.min_score.end())
    threshold = it->second;
  set(2, std::abs(score) >= threshold, [&] { return "Score " + fixed(score) + " < threshold " + fixed(threshold); });

  // Index 4 is the 1h slot; check 3 passes when the regime is weaker than 0.7, the 1h indicators
  // are not ready, or the entry follows the 1h close against its EMA200.
  const Indicators& h1 = state.indicators[4];
  const History& h1_closes = state.closes(4);
  // An empty 1h ring yields 0.0, which keeps back() from being read before any value exists.
  const double h1_close = h1_closes.count > 0 ? h1_closes.back() : 0.0;
  // A close exactly on EMA200 counts as with the trend for a SHORT, not for a LONG.
  const bool with_h1_trend = is_long ? h1_close > h1.ema200 : h1_close <= h1.ema200;
  set(3, state.regime.strength < 0.7 || !h1.ready || with_h1_trend,
      [] { return std::string("Entry opposes strong regime direction"); });

  // Check 4 uses the engine-wide RSI bounds, and the same momentum limit for both directions; if
  // both RSI and momentum fail, the reason names RSI.
  const bool rsi_cool = is_long ? rsi < params.rsi_ob : rsi > params.rsi_os;
  const bool momentum_cool = momentum < params.mom_oh;
  set(4, rsi_cool && momentum_cool, [&] {
    return !rsi_cool ? "RSI overheat (" + fixed(rsi) + ")" : "Momentum overheat (" + fixed(momentum) + ")";
  });

  set(5, tracker.body_ok, [] { return std::string("Candle body too small (body_min_ratio not met)"); });

  // Check 6 uses the symbol's own RSI bounds, not the engine-wide ones that check 4 uses.
  const bool rsi_fits = is_long ? rsi >= config.rsi_os : (is_short ? rsi <= config.rsi_ob : true);
  set(6, rsi_fits, [&] { return "RSI in adverse zone (" + fixed(rsi) + ")"; });

  // A timeframe missing from allowed_types allows both types; code 1 stands for a reversal and 0
  // for a continuation.
  bool type_allowed = true;
  if (auto it = config.allowed_types.find(static_cast<uint16_t>(timeframe)); it != config.allowed_types.end()) {
    const uint8_t code = tracker.reversal ? 1 : 0;
    type_allowed = std::find(it->second.begin(), it->second.end(), code) != it->second.end();
  }
  set(7, type_allowed, [] { return std::string("Entry type not allowed for this TF"); });
  return c;
}

PrismSignal evaluate_timeframe(State& state, int16_t timeframe, double open, double high, double low, double close,
                               double volume, int64_t time, const EngineParams& params) {
  const int tf = timeframe_index(timeframe);
  append_candle(state, tf, high, low, close, volume, time);
  state.bars_processed += 1;

  Indicators& ind = state.indicators[tf];
  ChannelTracker& tracker = state.trackers[tf];
  ind.update(state.config.ema_slow, open, high, low, close, volume);
  tracker.update(ind, state.config, open, high, low, close, time);

  if (state.status == kSeeded || (state.status == kWarmingUp && all_history_ready(state))) state.status = kLive;

  // The regime is updated on every live candle, including those whose tracker has no entry.
  update_regime(state.regime, state.indicators, params);

  PrismSignal s;
  s.symbol = state.symbol;
  s.timeframe = timeframe;
  s.time = time;
  // Without an active entry the signal carries only symbol, timeframe, time and bars, and
  // last_signal and has_signal keep their earlier values.
  if (!tracker.active) {
    s.bars = tracker.bars;
    return s;
  }

  const bool ranging = state.regime.ranging;
  ScoreBreakdown b = score(state, ranging, tracker.direction, params);
  state.last_components = {b.m, b.e, b.r, b.a, b.ea};
  state.last_tf_totals = b.tf_total;
  // A single momentum value is stored in all seven slots.
  state.last_momentum.fill(b.momentum);

  const double penalty = alignment_penalty(alignment(b), tracker.direction);
  // Example: b.final 95 plus a penalty of 10 gives 105, which is clamped to 100; the gate checks
  // and the signal both use this clamped score.
  const double final_score = std::clamp(b.final + penalty, -100.0, 100.0);
  b.adjusted = final_score;

  s.checks = gate_signal(state, tracker, state.config, params, final_score, b.momentum, ranging, timeframe);
  s.direction = tracker.direction;
  s.entry_type = tracker.reversal ? "reversal" : "continuation";
  s.entry_price = tracker.entry_price;
  s.atr = ind.atr;
  // The stop lies on the losing side of the entry: below a LONG, above a SHORT.
  const double stop_distance = ind.atr * params.k_atr;
  // Example: entry 100, ATR 2 and k_atr 1.5 give a distance of 3, so a LONG stops at 97 and a
  // SHORT at 103; any direction other than -1 puts the stop below.
  s.stop_loss = tracker.direction == -1 ? s.entry_price + stop_distance : s.entry_price - stop_distance;
  s.score = final_score;
  // This records the regime threshold only; the per-timeframe min_score used by check 3 does not
  // appear here.
  s.threshold = ranging ? state.config.thr_range : state.config.thr_trend;
  s.momentum = b.momentum;
  s.ranging = ranging;
  s.components = b.weighted;
  s.tf_scores = b.tf_total;
  // A signal passes only when all eight checks pass.
  s.passed = std::all_of(s.checks.begin(), s.checks.end(), [](const GateCheck& g) { return g.ok; });
  s.bars = tracker.bars;
  s.short_level = tracker.flip_short_level;
  s.long_level = tracker.flip_long_level;

  state.last_signal = s;
  state.has_signal = true;
  return s;
}

}  // namespace Prism
