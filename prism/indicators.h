#pragma once
// Per-timeframe indicator record and trailing channel, advanced once per closed candle.
#include <cstdint>

#include "prism/config.h"

namespace Prism {

struct Indicators {
  double ema20 = 0;
  double ema50 = 0;
  double ema100 = 0;
  double ema200 = 0;
  double ema_slow = 0;
  double ema_slow_prev = 0;
  double ema12 = 0;
  double ema26 = 0;
  double macd = 0;
  double macd_signal = 0;
  double macd_hist = 0;
  double macd_hist_prev = 0;
  bool macd_positive = false;
  double avg_gain = 0;
  double avg_loss = 0;
  double rsi = 50.0;
  int32_t rsi_count = 0;
  double prev_close = 0;
  double atr = 0;
  double tr_sum = 0;
  double plus_dm_sum = 0;
  double minus_dm_sum = 0;
  double plus_di = 0;
  double minus_di = 0;
  double adx = 0;
  double dx_sum = 0;
  double prev_high = 0;
  double prev_low = 0;
  int32_t dmi_count = 0;
  bool history_ready = false;
  int32_t bar_count = 0;
  bool ready_300 = false;
  bool ready_150 = false;
  bool ready = false;
  bool initialised = false;

  // `open` and `volume` are taken for symmetry with the candle and not used.
  void update(int32_t ema_slow_period, double open, double high, double low, double close, double volume);

  // Score components of this timeframe (bullish-positive except R, which follows the entry).
  double score_m() const;
  double score_e(double close, double weight) const;
  double score_r_long(const SymbolConfig& config) const;
  double score_r_short(const SymbolConfig& config) const;
  double score_a(bool ranging) const;
  double score_ea(double close) const;
};

inline constexpr uint8_t kStateNone = 0;
inline constexpr uint8_t kStateLong = 1;
inline constexpr uint8_t kStateShort = 255;

// Trailing channel around the price: flips on a close across the active level and opens an
// entry that stays active for `max_bars` further candles.
struct ChannelTracker {
  double upper = 0;
  double lower = 0;
  uint8_t state = kStateNone;
  uint8_t prev_state = kStateNone;
  double long_level = 0;
  double short_level = 0;
  bool active = false;
  int8_t direction = 0;
  bool reversal = false;
  double entry_price = 0;
  int32_t bars = 999;
  int64_t flip_time = 0;
  double flip_short_level = 0;
  double flip_long_level = 0;
  bool body_ok = false;
  bool slope_agrees = false;
  bool initialised = false;

  void update(const Indicators& indicators, const SymbolConfig& config, double open, double high, double low,
              double close, int64_t time);
};

}  // namespace Prism
