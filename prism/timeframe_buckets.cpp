/*
 * Builds the seven timeframe candles out of closed one-minute candles, either one minute at a time
 * through fold_minute or afterwards from stored minutes through candle_from_minutes. fold_minute
 * keeps one bucket per timeframe and finds each minute's period by flooring its millisecond time
 * to the period length. It emits a candle when a minute is the last of its period, or when a
 * minute from a newer period arrives while the bucket is still open.
 */
#include "prism/timeframe_buckets.h"

#include <algorithm>

#include "market/timeframes.h"

namespace {

// Keeps the remainder non-negative, so negative times still floor downward: -1 mod 60000 gives
// 59999.
int64_t floor_mod(int64_t a, int64_t d) {
  const int64_t r = a % d;
  return r < 0 ? r + d : r;
}

// The stamped time, start plus duration, is the first millisecond after the period; a 5m bucket
// starting at 0 is stamped 300000.
FinishedCandle finish(const TimeframeBucket& b, int16_t minutes, int64_t duration) {
  return FinishedCandle{minutes, Candle{b.start + duration, b.open, b.high, b.low, b.close, b.volume}, b.count,
                        b.repeated};
}

}  // namespace

void fold_minute(TimeframeBuckets& buckets, const MinuteCandle& m, std::vector<FinishedCandle>& finished) {
  const int64_t t = m.time;
  for (size_t i = 0; i < buckets.size(); ++i) {
    const int16_t minutes = kTimeframeMinutes[i];
    const int64_t d = int64_t{minutes} * 60000;
    TimeframeBucket& b = buckets[i];
    const int64_t start = t - floor_mod(t, d);
    if (b.active && b.start == start) {
      b.high = std::max(b.high, m.high);
      b.low = std::min(b.low, m.low);
      b.close = m.close;
      b.volume += m.volume;
      b.count += 1;
      b.repeated = b.repeated || t <= b.last_minute;
      b.last_minute = std::max(b.last_minute, t);
    } else {
      if (b.active) finished.push_back(finish(b, minutes, d));  // an earlier period never completed
      b = TimeframeBucket{true, start, m.open, m.high, m.low, m.close, m.volume, 1, false, t};
    }
    // Example for 5m: t = 299999 gives (t + 1) mod 300000 = 0, so this minute closes the period.
    if (floor_mod(t + 1, d) == 0) {
      finished.push_back(finish(b, minutes, d));
      b.active = false;
    }
  }
}

std::optional<Candle> candle_from_minutes(const std::vector<Candle>& minute_candles, int64_t end, int16_t minutes) {
  constexpr int64_t kMinute = 60000;
  const int64_t first_end = end - (int64_t{minutes} - 1) * kMinute;
  auto it = std::lower_bound(minute_candles.begin(), minute_candles.end(), first_end,
                             [](const Candle& c, int64_t t) { return c.time < t; });
  Candle sum{end, 0, 0, 0, 0, 0};
  // The iterator moves one step per expected minute, so any gap or duplicate time fails the
  // equality check.
  for (int64_t t = first_end; t <= end; t += kMinute, ++it) {
    if (it == minute_candles.end() || it->time != t) return std::nullopt;  // a minute is missing
    // The first minute seeds open, high and low; without this, the low would start from the zeroed
    // sum.
    if (t == first_end) {
      sum.open = it->open;
      sum.high = it->high;
      sum.low = it->low;
    }
    sum.high = std::max(sum.high, it->high);
    sum.low = std::min(sum.low, it->low);
    sum.close = it->close;
    sum.volume += it->volume;
  }
  return sum;
}
