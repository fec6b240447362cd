#pragma once
// One symbol's synthetic price history: a one-minute series that every candle interval, the
// 24-hour ticker and the live price are read from, so a daily candle holds exactly the range of
// its minutes. The series is a pure function of the seed and the time: the same minute comes out
// the same on every call and in every process.
//
// Shape, in log price: hourly anchors are a sum of smooth random curves with knots from one hour
// to six weeks apart (amplitudes growing with the knot spacing, like a random walk seen at
// several scales: trends over days, swings over hours, flat ranges where they cancel); a
// volatility regime that drifts over hours, with occasional bursts, scales the short curves and
// the minute moves; the minutes of each hour walk from one anchor to the next (a random walk
// pinned at both ends), with moves of a few hundredths to a few tenths of a percent.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>

#include "market/candle.h"

class SimPricePath {
 public:
  SimPricePath(uint64_t seed, double base_price, double tick, double step);

  // The closed one-minute candle opening at `minute` (Unix ms / 60,000).
  Candle minute(int64_t minute) const;
  // The price at `ms`: inside its minute's low and high, its open at the minute's start. It
  // moves on whole seconds, so everything read within one second (the last price, the open
  // candle, the book) shows the same price.
  double price_at(int64_t ms) const;
  // OHLCV of the minutes in [open_ms, end_ms), as far as `now_ms` has reached: the minute that
  // is under way counts up to now (its close is the price now). time = open_ms. An empty range
  // gives a zero candle.
  Candle aggregate(int64_t open_ms, int64_t end_ms, int64_t now_ms) const;

 private:
  using HourMinutes = std::array<Candle, 60>;
  struct HourSummary {
    double open = 0, high = 0, low = 0, close = 0, volume = 0;
  };

  double anchor(int64_t hour) const;  // log price at the start of the hour
  double regime(int64_t hour) const;  // volatility multiplier of the hour
  HourMinutes hour_minutes(int64_t hour) const;
  const HourSummary& hour_summary(int64_t hour) const;
  double round_price(double log_price) const;

  uint64_t seed;
  double log_base;
  double tick, step;
  double volume_scale;  // base units traded in a typical minute
  struct RecentHour {
    int64_t hour = std::numeric_limits<int64_t>::min();
    HourMinutes minutes{};
  };
  struct Memo {
    // The two hours asked about last: the one under way (live price, newest candles) and the
    // one a rolling 24-hour window starts in.
    std::array<RecentHour, 2> recent;
    // Summaries of whole hours, which long intervals and the 24-hour ticker add up (bounded).
    std::unordered_map<int64_t, HourSummary> summaries;
  };
  // Made on the first question: a market holds thousands of paths, most of them never asked.
  Memo& memo() const;
  mutable std::unique_ptr<Memo> memo_;
};
