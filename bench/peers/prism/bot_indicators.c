/* The C reference of the PRISM benchmark: what a trading bot does on every closed candle, a full
 * recompute of EMA200, EMA50, RSI14 and ATR14 over its window of the newest 500 candles. Plain,
 * straightforward code, as such a bot is written. */
#include "bench/peers/prism/bot_indicators.h"

#include <math.h>

/* EMA seeded with the simple average of the first n closes. */
static double ema(const double* close, int count, int n) {
  if (count < n) return NAN;
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += close[i];
  double value = sum / n;
  const double k = 2.0 / (n + 1);
  for (int i = n; i < count; ++i) value += (close[i] - value) * k;
  return value;
}

/* Wilder's RSI: averages of the first n changes, then smoothed over the rest. */
static double rsi(const double* close, int count, int n) {
  if (count <= n) return NAN;
  double gain = 0, loss = 0;
  for (int i = 1; i <= n; ++i) {
    const double d = close[i] - close[i - 1];
    if (d > 0) gain += d; else loss -= d;
  }
  gain /= n;
  loss /= n;
  for (int i = n + 1; i < count; ++i) {
    const double d = close[i] - close[i - 1];
    gain = (gain * (n - 1) + (d > 0 ? d : 0)) / n;
    loss = (loss * (n - 1) + (d < 0 ? -d : 0)) / n;
  }
  if (loss == 0) return 100;
  return 100 - 100 / (1 + gain / loss);
}

/* Wilder's ATR over true ranges. */
static double atr(const double* high, const double* low, const double* close, int count, int n) {
  if (count <= n) return NAN;
  double value = 0;
  for (int i = 1; i <= n; ++i) {
    const double tr = fmax(high[i] - low[i], fmax(fabs(high[i] - close[i - 1]), fabs(low[i] - close[i - 1])));
    value += tr;
  }
  value /= n;
  for (int i = n + 1; i < count; ++i) {
    const double tr = fmax(high[i] - low[i], fmax(fabs(high[i] - close[i - 1]), fabs(low[i] - close[i - 1])));
    value = (value * (n - 1) + tr) / n;
  }
  return value;
}

BotIndicators bot_recompute(const double* high, const double* low, const double* close, int count) {
  BotIndicators out;
  out.ema200 = ema(close, count, 200);
  out.ema50 = ema(close, count, 50);
  out.rsi14 = rsi(close, count, 14);
  out.atr14 = atr(high, low, close, count, 14);
  return out;
}
