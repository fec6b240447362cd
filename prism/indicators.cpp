/*
 * Advances one timeframe's trend, momentum and volatility measures from each closed candle and
 * maps them to score components. Indicators::update seeds everything from the first candle and
 * then updates EMAs, MACD, RSI, ATR, directional indices and ADX, with readiness flags set by bar
 * count. ChannelTracker::update reads the indicators' slow EMA, its previous value and ATR, keeps
 * trailing long and short levels and opens an entry that ages out when price closes across the
 * active level.
 */
#include "prism/indicators.h"

#include <algorithm>
#include <cmath>

namespace Prism {
namespace {

constexpr double kEps = 1e-10;
constexpr int32_t kWilder = 14;

// Exponential step, e.g. value 100, alpha 2/21 and x 121 give 102.
void ema_step(double& value, double alpha, double x) { value += alpha * (x - value); }

}  // namespace

void Indicators::update(int32_t ema_slow_period, double /*open*/, double high, double low, double close,
                        double /*volume*/) {
  // The first candle only seeds values and returns, so the first price change is measured on the
  // second candle.
  if (!initialised) {
    ema20 = ema50 = ema100 = ema200 = ema_slow = ema_slow_prev = ema12 = ema26 = close;
    macd = macd_signal = macd_hist = macd_hist_prev = 0;
    macd_positive = false;
    avg_gain = avg_loss = 0;
    rsi = 50.0;
    rsi_count = 0;
    prev_close = close;
    atr = 0;
    tr_sum = plus_dm_sum = minus_dm_sum = 0;
    plus_di = minus_di = adx = dx_sum = 0;
    prev_high = high;
    prev_low = low;
    dmi_count = 0;
    bar_count = 1;
    initialised = true;
    return;
  }

  bar_count += 1;

  ema_step(ema20, 2.0 / 21.0, close);
  ema_step(ema50, 2.0 / 51.0, close);
  ema_step(ema100, 2.0 / 101.0, close);
  ema_step(ema200, 2.0 / 201.0, close);
  ema_slow_prev = ema_slow;
  // Periods below 1 are treated as 1, giving alpha 1, so ema_slow then equals the close.
  ema_step(ema_slow, 2.0 / (double(std::max(ema_slow_period, 1)) + 1.0), close);

  if (bar_count >= 300) {
    ready_300 = true;
    ready_150 = true;
  } else if (bar_count >= 150) {
    ready_150 = true;
  }

  macd_hist_prev = macd_hist;
  ema_step(ema12, 2.0 / 13.0, close);
  ema_step(ema26, 2.0 / 27.0, close);
  macd = ema12 - ema26;
  // Alpha 0.2 is 2 / (9 + 1), a 9-period signal line.
  macd_signal += 0.2 * (macd - macd_signal);
  macd_hist = macd - macd_signal;
  macd_positive = macd > 0;

  // RSI: plain sums over the first 14 changes, then Wilder smoothing.
  const double change = close - prev_close;
  const double gain = change > 0 ? change : 0.0;
  const double loss = change < 0 ? -change : 0.0;
  // During warm-up the averages hold plain sums, but G/L has the same ratio as the averages, so
  // the RSI formula still holds.
  if (rsi_count < kWilder) {
    avg_gain += gain;
    avg_loss += loss;
    rsi_count += 1;
    if (rsi_count == kWilder) {
      avg_gain /= kWilder;
      avg_loss /= kWilder;
    }
  } else {
    avg_gain = (13.0 * avg_gain + gain) / 14.0;
    avg_loss = (13.0 * avg_loss + loss) / 14.0;
  }
  // No average loss gives 100, including flat prices.
  rsi = avg_loss < kEps ? 100.0 : 100.0 - 100.0 / (1.0 + avg_gain / avg_loss);

  // True range and directional movement.
  const double tr = std::max({high - low, std::abs(high - prev_close), std::abs(low - prev_close)});
  const double up = high - prev_high;
  const double down = prev_low - low;
  // Only the larger positive move counts; equal up and down moves give 0 to both.
  const double plus_dm = (up > down && up > 0) ? up : 0.0;
  const double minus_dm = (down > up && down > 0) ? down : 0.0;

  if (dmi_count < kWilder) {
    tr_sum += tr;
    plus_dm_sum += plus_dm;
    minus_dm_sum += minus_dm;
  } else {
    // Wilder smoothing: sum minus a fourteenth of itself plus the new value.
    tr_sum = tr_sum - tr_sum / kWilder + tr;
    plus_dm_sum = plus_dm_sum - plus_dm_sum / kWilder + plus_dm;
    minus_dm_sum = minus_dm_sum - minus_dm_sum / kWilder + minus_dm;
  }
  dmi_count += 1;

  // On flat bars the sum stays near zero and ATR and the DIs keep their previous values.
  if (tr_sum > kEps) {
    atr = tr_sum / kWilder;
    plus_di = 100.0 * plus_dm_sum / tr_sum;
    minus_di = 100.0 * minus_dm_sum / tr_sum;
  }

  if (plus_di + minus_di > kEps) {
    const double dx = 100.0 * std::abs(plus_di - minus_di) / (plus_di + minus_di);
    // Up to the 27th DMI update ADX is dx_sum / dmi_count; from the 28th it switches to Wilder
    // smoothing.
    if (dmi_count > 27) {
      adx = (13.0 * adx + dx) / 14.0;
    } else {
      dx_sum += dx;
      adx = dx_sum / dmi_count;
    }
  }

  if (bar_count >= 300) history_ready = true;

  prev_high = high;
  prev_low = low;
  // ready needs 100 bars and history_ready 300; nothing here clears either.
  ready = bar_count >= 100;
  prev_close = close;
}

double Indicators::score_m() const { return macd_positive ? 1.0 : -1.0; }

double Indicators::score_e(double close, double weight) const {
  // Any nonzero weight gives ±1 by the close against ema200.
  if (weight == 0) return 0.0;
  return close > ema200 ? 1.0 : -1.0;
}

// With, say, rsi_ob 70 and rsi_bull_low 55: RSI 75 gives 0.5, 60 gives 1.0, 50 gives 0 and 40
// gives -1.
double Indicators::score_r_long(const SymbolConfig& config) const {
  if (rsi > config.rsi_ob) return 0.5;
  if (rsi > config.rsi_bull_low) return 1.0;
  if (rsi >= 45.0) return 0.0;
  return -1.0;
}

// Mirrors the long case around 50: with rsi_bull_low 55 it gives 1.0 below 45, 0 up to 55 and -1
// above.
double Indicators::score_r_short(const SymbolConfig& config) const {
  if (rsi < config.rsi_os) return 0.5;
  if (rsi < 100.0 - config.rsi_bull_low) return 1.0;
  if (rsi <= 110.0 - config.rsi_bull_low) return 0.0;
  return -1.0;
}

double Indicators::score_a(bool ranging) const {
  // A ranging regime earns credit from ADX 15, while a trending one needs 25.
  if (ranging) {
    if (adx < 15) return 0.0;
    if (adx < 20) return 0.5;
    if (adx < 25) return 1.0;
    if (adx < 40) return 1.2;
    return 1.5;
  }
  if (adx < 25) return 0.0;
  if (adx < 40) return 1.0;
  return 1.5;
}

double Indicators::score_ea(double close) const {
  const int above = int(close > ema20) + int(ema20 > ema50) + int(ema50 > ema100) + int(ema100 > ema200);
  // Four stacked EMA comparisons map to -1..+1 in steps of 0.5, e.g. three true gives 0.5.
  return 0.5 * above - 1.0;
}

void ChannelTracker::update(const Indicators& ind, const SymbolConfig& config, double open, double high, double low,
                            double close, int64_t time) {
  if (!ind.initialised) return;
  const double d = config.k_atr * ind.atr;
  upper = ind.ema_slow + d;
  lower = ind.ema_slow - d;

  auto age_entry = [&] {
    if (!active) return;
    bars += 1;
    // An open entry expires once more than max_bars candles have passed since its flip.
    if (bars > config.max_bars) active = false;
  };

  if (!initialised) {
    state = kStateNone;
    long_level = close - d;
    short_level = close + d;
    initialised = true;
    age_entry();
    return;
  }
  age_entry();

  const uint8_t old_state = state;
  uint8_t next = old_state;
  if (old_state == kStateShort) {
    // The short level only moves down and the long level only moves up: long at 95, close 100 and
    // d 3 give max(95, 97) = 97; a later close of 96 sits below 97 and flips to short at 99.
    short_level = std::min(short_level, close + d);
    if (close > short_level) {
      long_level = close - d;
      next = kStateLong;
    }
  } else if (old_state == kStateLong) {
    long_level = std::max(long_level, close - d);
    if (long_level > close) {
      short_level = close + d;
      next = kStateShort;
    }
  } else {
    long_level = close - d;
    // With d zero or positive, the first candle after seeding always goes long.
    if (long_level > close) {
      short_level = close + d;
      next = kStateShort;
    } else {
      next = kStateLong;
    }
  }

  if (next == old_state) {
    // With no flip, an open entry keeps aging from its original flip.
    prev_state = state;
    return;
  }

  active = true;
  direction = next == kStateLong ? 1 : -1;
  // An entry counts as a reversal unless it is the first flip out of kStateNone.
  reversal = old_state != kStateNone;
  bars = 0;
  const double range = high - low;
  // A zero-range candle never passes the body test; otherwise the body must be at least body_min
  // of the range.
  body_ok = range > 1e-10 && std::abs(close - open) / range >= config.body_min;
  entry_price = close;
  flip_time = time;
  flip_short_level = short_level;
  flip_long_level = long_level;
  // True when the slow EMA's last step points the same way as the new direction.
  slope_agrees = (ind.ema_slow > ind.ema_slow_prev) == (direction == 1);
  prev_state = old_state;
  state = next;
}

}  // namespace Prism
