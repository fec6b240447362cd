#include "market/timeframes.h"
#include "prism/timeframe_buckets.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int64_t kDay = 1797206400000;  // 00:00 UTC
constexpr int64_t kMin = 60000;

// The closed candle of minute `m` after midnight, stamped with its last millisecond;
// volume 1, so a finished candle's volume counts the minutes folded into it.
MinuteCandle minute(int64_t m, double open = 10, double high = 11, double low = 9, double close = 10.5) {
  return MinuteCandle{"BTCUSDT", 1, open, high, low, close, 1, kDay + m * kMin + 59999};
}

struct Finished {
  int16_t tf;
  int64_t end_minute;  // period end, minutes after midnight
  double count;
  bool whole;  // the period's candle, or only part of it
  bool operator==(const Finished&) const = default;
};

// "5m ending 12:05, count 5, whole": a failing row names the candles, not their bytes.
void PrintTo(const Finished& f, std::ostream* os) {
  const int64_t day = f.end_minute / 1440, of_day = f.end_minute % 1440;
  *os << timeframe_label(f.tf) << " ending " << (of_day / 60 < 10 ? "0" : "") << of_day / 60 << ':'
      << (of_day % 60 < 10 ? "0" : "") << of_day % 60;
  if (day != 0) *os << "+" << day << "d";
  *os << ", count " << f.count << ", " << (f.whole ? "whole" : "part");
}

std::vector<Finished> fold_all(TimeframeBuckets& buckets, const std::vector<int64_t>& minutes) {
  std::vector<FinishedCandle> out;
  for (int64_t m : minutes) fold_minute(buckets, minute(m), out);
  std::vector<Finished> got;
  for (const FinishedCandle& f : out)
    got.push_back(Finished{f.minutes, (f.candle.time - kDay) / kMin, f.candle.volume, f.whole()});
  return got;
}

std::vector<int64_t> range(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t m = from; m <= to; ++m) out.push_back(m);
  return out;
}

std::vector<Finished> only(const std::vector<Finished>& all, int16_t tf) {
  std::vector<Finished> out;
  for (const Finished& f : all)
    if (f.tf == tf) out.push_back(f);
  return out;
}

}  // namespace

TEST(TimeframeBuckets, FoldTable) {
  const int64_t h12 = 12 * 60;
  struct Case {
    const char* name;
    std::vector<int64_t> minutes;
    int16_t tf;  // finished candles of this timeframe are compared
    std::vector<Finished> want;
  } cases[] = {
      {"12:00-12:04 completes 5m at 12:05", range(h12, h12 + 4), 5, {{5, h12 + 5, 5, true}}},
      {"1m candles end a minute after their open", range(h12, h12 + 1), 1,
       {{1, h12 + 1, 1, true}, {1, h12 + 2, 1, true}}},
      {"12:00-12:14 completes 15m at 12:15", range(h12, h12 + 14), 15, {{15, h12 + 15, 15, true}}},
      {"12:03 missing: still at 12:04:59.999, count 4, not whole", {h12, h12 + 1, h12 + 2, h12 + 4}, 5,
       {{5, h12 + 5, 4, false}}},
      {"12:04 missing: emitted when 12:05 arrives, not whole", {h12, h12 + 1, h12 + 2, h12 + 3, h12 + 5}, 5,
       {{5, h12 + 5, 4, false}}},
      // A run's first bucket begins with its first minute: only part of the period's candle.
      {"started mid-period: 30m not whole", range(h12 + 20, h12 + 29), 30, {{30, h12 + 30, 10, false}}},
      {"1h at 13:00", range(h12, h12 + 59), 60, {{60, h12 + 60, 60, true}}},
      {"4h at 16:00", range(h12, h12 + 239), 240, {{240, h12 + 240, 240, true}}},
      {"duplicate minute: twice on 1m", {h12, h12}, 1, {{1, h12 + 1, 1, true}, {1, h12 + 1, 1, true}}},
      {"duplicate minute: folded twice into 5m, not whole", {h12, h12, h12 + 1, h12 + 2, h12 + 3, h12 + 4}, 5,
       {{5, h12 + 5, 6, false}}},
      {"a minute folded twice and another missed: count 5, not whole", {h12, h12 + 1, h12 + 1, h12 + 2, h12 + 4}, 5,
       {{5, h12 + 5, 5, false}}},
      // The period's first minute again: the bucket it opened must already know that minute.
      {"the first minute folded twice and another missed: count 5, not whole",
       {h12, h12, h12 + 2, h12 + 3, h12 + 4}, 5, {{5, h12 + 5, 5, false}}},
      {"a gap of a day emits the stale 1d bucket, not whole", {h12, 1440 + 5}, 1440, {{1440, 1440, 1, false}}},
  };
  for (const Case& c : cases) {
    TimeframeBuckets buckets{};
    EXPECT_EQ(only(fold_all(buckets, c.minutes), c.tf), c.want) << c.name;
  }
}

TEST(TimeframeBuckets, WholeDayFinishesEveryPeriodOnTime) {
  TimeframeBuckets buckets{};
  std::vector<Finished> all = fold_all(buckets, range(0, 1439));
  const int want_count[7] = {1440, 288, 96, 48, 24, 6, 1};
  for (size_t i = 0; i < 7; ++i) {
    std::vector<Finished> tf = only(all, kTimeframeMinutes[i]);
    ASSERT_EQ(static_cast<int>(tf.size()), want_count[i]) << kTimeframeLabels[i];
    for (size_t k = 0; k < tf.size(); ++k) {
      EXPECT_EQ(tf[k].end_minute, static_cast<int64_t>(k + 1) * kTimeframeMinutes[i]) << kTimeframeLabels[i];
      EXPECT_EQ(tf[k].count, kTimeframeMinutes[i]) << kTimeframeLabels[i];
      EXPECT_TRUE(tf[k].whole) << kTimeframeLabels[i];
    }
  }
  // 23:59:59.999 finished all seven, 1m first; nothing stays open.
  ASSERT_GE(all.size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(all[all.size() - 7 + i].tf, kTimeframeMinutes[i]);
  for (const TimeframeBucket& b : buckets) EXPECT_FALSE(b.active);
}

TEST(TimeframeBuckets, PricesOfTheFinishedCandle) {
  TimeframeBuckets buckets{};
  std::vector<FinishedCandle> out;
  fold_minute(buckets, minute(0, 10, 12, 9, 11), out);
  fold_minute(buckets, minute(1, 11, 15, 10, 14), out);
  fold_minute(buckets, minute(2, 14, 14, 7, 8), out);
  fold_minute(buckets, minute(3, 8, 9, 8, 9), out);
  EXPECT_EQ(buckets[1].count, 4);
  fold_minute(buckets, minute(4, 9, 10, 8.5, 9.5), out);
  const FinishedCandle& five = out.back();
  ASSERT_EQ(five.minutes, 5);
  EXPECT_EQ(five.candle.time, kDay + 5 * kMin);
  EXPECT_EQ(five.candle.open, 10);
  EXPECT_EQ(five.candle.high, 15);
  EXPECT_EQ(five.candle.low, 7);
  EXPECT_EQ(five.candle.close, 9.5);
  EXPECT_EQ(five.candle.volume, 5);
  EXPECT_FALSE(buckets[1].active);
  EXPECT_TRUE(buckets[2].active);  // 15m still open
  EXPECT_EQ(buckets[2].start, kDay);
}

TEST(TimeframeBuckets, OpenTimeStampsCompleteNothing) {
  // A candle stamped with its open time never ends a period: each is emitted only when the
  // next period begins.
  TimeframeBuckets buckets{};
  std::vector<FinishedCandle> out;
  for (int64_t m = 0; m < 5; ++m) {
    MinuteCandle c = minute(m);
    c.time = kDay + m * kMin;
    fold_minute(buckets, c, out);
  }
  for (const FinishedCandle& f : out) EXPECT_EQ(f.minutes, 1);
  EXPECT_EQ(out.size(), 4u);  // the 1m bucket of each earlier minute
}

// A period's candle added up from stored minutes (period ends), or nothing when one is missing.
TEST(TimeframeBuckets, CandleFromStoredMinutes) {
  auto stored = [](std::vector<int64_t> minutes) {
    std::vector<Candle> out;
    for (int64_t m : minutes)
      out.push_back(Candle{kDay + (m + 1) * kMin, 10.0 + m, 20.0 + m, 5.0 - m, 11.0 + m, 2});
    return out;
  };
  const std::optional<Candle> five = candle_from_minutes(stored(range(0, 9)), kDay + 10 * kMin, 5);
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->time, kDay + 10 * kMin);
  EXPECT_EQ(five->open, 15);   // of 00:05
  EXPECT_EQ(five->high, 29);   // of 00:09
  EXPECT_EQ(five->low, -4);    // of 00:09
  EXPECT_EQ(five->close, 20);  // of 00:09
  EXPECT_EQ(five->volume, 10);

  struct Case {
    const char* name;
    std::vector<int64_t> minutes;
  } missing[] = {
      {"none stored", {}},
      {"the first minute missing", range(6, 9)},
      {"a middle minute missing", {5, 6, 8, 9}},
      {"the last minute missing", range(0, 8)},
  };
  for (const Case& c : missing)
    EXPECT_FALSE(candle_from_minutes(stored(c.minutes), kDay + 10 * kMin, 5).has_value()) << c.name;
}
