#pragma once
// Hand-built per-symbol states for the score and gate tests.
#include "prism/state.h"

namespace prism_test {

// A ready timeframe whose MACD, EMA200 and EMA stack all point one way (side +1 bullish: MACD
// positive, close above an ascending stack; -1 the mirror image), with the given RSI and ADX.
inline void make_trend(Prism::State& s, int tf, int side, double rsi, double adx, double close = 100) {
  Prism::Indicators& ind = s.indicators[tf];
  ind.initialised = true;
  ind.ready = true;
  ind.bar_count = 300;
  ind.macd_positive = side > 0;
  ind.ema20 = close - side * 1;
  ind.ema50 = close - side * 2;
  ind.ema100 = close - side * 3;
  ind.ema200 = close - side * 4;
  ind.rsi = rsi;
  ind.adx = adx;
  s.history[Prism::kHistClose][tf].append(close);
}

inline void make_bullish(Prism::State& s, int tf, double rsi = 60, double adx = 30) { make_trend(s, tf, +1, rsi, adx); }
inline void make_bearish(Prism::State& s, int tf, double rsi = 40, double adx = 30) { make_trend(s, tf, -1, rsi, adx); }

inline void fill_closes(Prism::State& s, int tf, int count, double old_value, double last_value) {
  Prism::History& h = s.history[Prism::kHistClose][tf];
  h = {};
  for (int i = 0; i < count - 1; ++i) h.append(old_value);
  h.append(last_value);
}

}  // namespace prism_test
