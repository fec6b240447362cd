#pragma once
// Folding closed one-minute candles into the seven timeframes. A finished timeframe candle
// carries the END of its period as its time.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "market/candle.h"
#include "prism/signal.h"

// One queued closed one-minute candle (timeframe 1); `time` is its last millisecond
// (open + 59,999).
using MinuteCandle = Prism::CandleEvent;

// Aggregation state of one symbol and timeframe; a zeroed bucket is inactive.
struct TimeframeBucket {
  bool active = false;
  int64_t start = 0;  // period start, ms
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  int32_t count = 0;  // one-minute candles folded in
  // A minute came that was not newer than the one folded in before it (handed on twice, or out
  // of order): `count` then no longer tells how many of the period's minutes are in.
  bool repeated = false;
  int64_t last_minute = 0;  // time of the newest minute folded in
};

using TimeframeBuckets = std::array<TimeframeBucket, 7>;  // 1m ... 1d

struct FinishedCandle {
  int16_t minutes = 0;
  Candle candle;      // time = period end
  int32_t count = 0;  // one-minute candles folded in
  bool repeated = false;  // a minute was folded in more than once or out of order
  // Built from each of its period's minutes, once. A bucket begun in the middle of its period
  // (the first of a run), left short by missed minutes or given a minute twice is not the
  // period's candle.
  bool whole() const { return count == minutes && !repeated; }
};

// Folds one closed one-minute candle into the buckets and appends every timeframe candle
// it finishes, in the order they finish: a bucket left open by missing minutes when the
// next period begins, and each bucket whose last minute this candle is.
void fold_minute(TimeframeBuckets& buckets, const MinuteCandle& minute, std::vector<FinishedCandle>& finished);

// The candle of the period that ends at `end` (`minutes` long) added up from one-minute
// candles stamped with their period ends, oldest first (as the candle store keeps them);
// nothing unless every minute of the period is among them.
std::optional<Candle> candle_from_minutes(const std::vector<Candle>& minute_candles, int64_t end, int16_t minutes);
