#pragma once
// Hand-built per-symbol states for the score and gate tests.
#include "prism/state.h"

namespace prism_test {

// A ready timeframe that backs a LONG on every component: MACD positive, close above an
// ascending EMA stack, the given RSI and ADX.
inline void make_bullish(Prism::State& s, int tf, double rsi = 60, double adx = 30, double close = 100) {
  Prism::Indicators& ind = s.indicators[tf];
  ind.initialised = true;
  ind.ready = true;
  ind.bar_count = 300;
  ind.macd_positive = true;
  ind.ema20 = close - 1;
  ind.ema50 = close - 2;
  ind.ema100 = close - 3;
  ind.ema200 = close - 4;
  ind.rsi = rsi;
  ind.adx = adx;
  s.history[Prism::kHistClose][tf].append(close);
}

// The mirror image: MACD negative, close below a descending stack.
inline void make_bearish(Prism::State& s, int tf, double rsi = 40, double adx = 30, double close = 100) {
  Prism::Indicators& ind = s.indicators[tf];
  ind.initialised = true;
  ind.ready = true;
  ind.bar_count = 300;
  ind.macd_positive = false;
  ind.ema20 = close + 1;
  ind.ema50 = close + 2;
  ind.ema100 = close + 3;
  ind.ema200 = close + 4;
  ind.rsi = rsi;
  ind.adx = adx;
  s.history[Prism::kHistClose][tf].append(close);
}

inline void fill_closes(Prism::State& s, int tf, int count, double old_value, double last_value) {
  Prism::History& h = s.history[Prism::kHistClose][tf];
  h = {};
  for (int i = 0; i < count - 1; ++i) h.append(old_value);
  h.append(last_value);
}

}  // namespace prism_test
