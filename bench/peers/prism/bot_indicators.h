/* The C reference of the PRISM benchmark (bench/peers/prism/bot_indicators.c). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  double ema200, ema50, rsi14, atr14;
} BotIndicators;

/* EMA200, EMA50, RSI14 and ATR14 of the newest candle, recomputed over the whole window. */
BotIndicators bot_recompute(const double* high, const double* low, const double* close, int count);

#ifdef __cplusplus
}
#endif
