// The local exchange's synthetic market, read at chosen moments: candles of every interval add up
// from one one-minute series, that series moves like a market, the book follows the price, and
// the REST klines and the stream tell the same story.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tools/exchange-sim/sim_market.h"

namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
// A fixed moment (a Monday, 00:00 UTC), so every run reads the same history.
constexpr int64_t kNow = 1'767'571'200'000;

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

double number(const nlohmann::json& v) { return std::stod(v.get<std::string>()); }

// Symbols of very different prices and ticks: a known large one, a small one, a cross pair and a
// generated one.
const char* const kSymbols[] = {"BTCUSDT", "DOGEUSDT", "ETHBTC", "QAAAUSDT"};

}  // namespace

TEST(SimMarketTest, EveryIntervalAddsUpFromTheSameMinutes) {
  SimMarket market(300, 100);
  struct Case {
    const char* interval;
    int64_t length;
    int64_t open;  // a period that is over, and the one under way
  };
  const Case cases[] = {{"5m", 5 * kMinute, kNow - 3 * kHour},   {"15m", 15 * kMinute, kNow - 2 * kHour},
                        {"1h", kHour, kNow - 5 * kHour},         {"4h", 4 * kHour, kNow - 8 * kHour},
                        {"1d", kDay, kNow - 3 * kDay},           {"1d", kDay, kNow - kDay},
                        {"1h", kHour, kNow - 20 * kMinute - kHour / 2}};
  const int64_t now = kNow - 17 * kMinute - 2'500;  // the last minute is under way
  for (const char* symbol : kSymbols) {
    ASSERT_TRUE(market.known(symbol)) << symbol;
    for (const auto& c : cases) {
      int64_t open = c.open / c.length * c.length;
      Candle whole = market.candle(symbol, c.interval, open, now);
      double high = 0, low = 1e300, volume = 0;
      Candle first = market.candle(symbol, "1m", open, now), last = first;
      for (int64_t t = open; t < open + c.length && t <= now; t += kMinute) {
        last = market.candle(symbol, "1m", t, now);
        high = std::max(high, last.high);
        low = std::min(low, last.low);
        volume += last.volume;
      }
      std::string what = std::string(symbol) + " " + c.interval + " " + std::to_string(open);
      EXPECT_EQ(whole.open, first.open) << what;
      EXPECT_EQ(whole.close, last.close) << what;
      EXPECT_EQ(whole.high, high) << what;
      EXPECT_EQ(whole.low, low) << what;
      EXPECT_NEAR(whole.volume, volume, 1e-6 * volume + 1e-6) << what;
      EXPECT_LE(whole.low, std::min(whole.open, whole.close)) << what;
      EXPECT_GE(whole.high, std::max(whole.open, whole.close)) << what;
    }
    // The minute under way stays inside the range it has once it is over, and has reached it by
    // its last second.
    const int64_t minute_open = kNow - 90 * kMinute;
    Candle over = market.candle(symbol, "1m", minute_open, kNow);
    for (int64_t s = 0; s < kMinute; s += 1'000) {
      Candle part = market.candle(symbol, "1m", minute_open, minute_open + s);
      ASSERT_GE(part.low, over.low) << symbol << " " << s;
      ASSERT_LE(part.high, over.high) << symbol << " " << s;
      EXPECT_EQ(part.open, over.open) << symbol;
    }
    Candle last_second = market.candle(symbol, "1m", minute_open, minute_open + kMinute - 1'000);
    EXPECT_EQ(last_second.high, over.high) << symbol;
    EXPECT_EQ(last_second.low, over.low) << symbol;
    // The minute under way ends at the price now, and each minute opens at the one before's close.
    EXPECT_EQ(market.candle(symbol, "1m", (now / kMinute) * kMinute, now).close, market.price(symbol, now)) << symbol;
    for (int64_t t = kNow - 3 * kHour; t < kNow; t += kMinute)
      ASSERT_EQ(market.candle(symbol, "1m", t, kNow).close, market.candle(symbol, "1m", t + kMinute, kNow).open)
          << symbol << " " << t;
  }
}

TEST(SimMarketTest, MovesLikeAMarketAtEveryScale) {
  SimMarket market(300, 100);
  for (const char* symbol : kSymbols) {
    std::vector<double> minute_moves, hour_spans, day_spans;
    for (int64_t t = kNow - 3 * kDay; t < kNow; t += kMinute) {
      Candle c = market.candle(symbol, "1m", t, kNow);
      minute_moves.push_back(std::abs(c.close - c.open) / c.open);
    }
    double lowest = 1e300, highest = 0;
    for (int64_t t = kNow - 90 * kDay; t < kNow; t += kHour) {
      Candle c = market.candle(symbol, "1h", t, kNow);
      hour_spans.push_back((c.high - c.low) / c.open);
      lowest = std::min(lowest, c.low);
      highest = std::max(highest, c.high);
    }
    for (int64_t t = kNow - 90 * kDay; t < kNow; t += kDay) {
      Candle c = market.candle(symbol, "1d", t, kNow);
      day_spans.push_back((c.high - c.low) / c.open);
    }
    // Minutes move by hundredths to tenths of a percent; hours span about a percent, days a few,
    // and over three months the price travels well beyond a day's range.
    EXPECT_GT(quantile(minute_moves, 0.5), 0.0001) << symbol;
    EXPECT_LT(quantile(minute_moves, 0.5), 0.001) << symbol;
    EXPECT_LT(quantile(minute_moves, 0.99), 0.006) << symbol;
    EXPECT_GT(quantile(hour_spans, 0.5), 0.003) << symbol;
    EXPECT_LT(quantile(hour_spans, 0.5), 0.015) << symbol;
    EXPECT_LT(quantile(hour_spans, 0.99), 0.05) << symbol;
    EXPECT_GT(quantile(hour_spans, 0.99), 2 * quantile(hour_spans, 0.5)) << symbol << ": no bursts";
    EXPECT_GT(quantile(day_spans, 0.5), 0.01) << symbol;
    EXPECT_LT(quantile(day_spans, 0.5), 0.08) << symbol;
    EXPECT_GT(highest / lowest, 1 + 3 * quantile(day_spans, 0.5)) << symbol << ": no trends";
  }
}

TEST(SimMarketTest, SameSeedSameHistory) {
  SimMarket a(50, 100, 7), b(50, 100, 7), c(50, 100, 8);
  auto rows = [](const SimMarket& m) { return m.klines_json("BTCUSDT", "1h", -1, -1, 200, kNow).dump(); };
  EXPECT_EQ(rows(a), rows(b));
  EXPECT_NE(rows(a), rows(c));
}

TEST(SimMarketTest, BookFollowsThePrice) {
  for (const char* symbol : kSymbols) {
    SimMarket market(300, 200);
    // An hour of diffs, one every two seconds, checked every simulated minute.
    int64_t first_id = 0;
    for (int64_t t = kNow - kHour; t < kNow; t += 2000) {
      ASSERT_FALSE(market.depth_diff_text(symbol, 10, t).empty());
      if (t % kMinute != 0) continue;
      nlohmann::json book = market.depth_snapshot_json(symbol, 5000, t);
      ASSERT_FALSE(book["bids"].empty());
      ASSERT_FALSE(book["asks"].empty());
      double bid = number(book["bids"][0][0]), ask = number(book["asks"][0][0]), last = market.price(symbol, t);
      EXPECT_LT(bid, last) << symbol << " at " << t;
      EXPECT_GT(ask, last) << symbol << " at " << t;
      // Each side keeps its depth, give or take the levels trading just emptied or filled.
      EXPECT_NEAR(static_cast<double>(book["bids"].size()), 200, 10) << symbol;
      EXPECT_NEAR(static_cast<double>(book["asks"].size()), 200, 10) << symbol;
      if (first_id == 0) first_id = book["lastUpdateId"].get<int64_t>();
    }
    EXPECT_GT(market.book_update_id(symbol), first_id);
  }
}

TEST(SimMarketTest, RestKlinesAndTheStreamAgree) {
  SimMarket market(300, 100);
  for (const char* interval : {"1m", "15m", "1h", "1d"}) {
    int64_t now = kNow + 7 * kMinute + 12'345;
    nlohmann::json rows = market.klines_json("ETHUSDT", interval, -1, -1, 3, now);
    ASSERT_EQ(rows.size(), 3u);
    nlohmann::json k = market.kline_stream_json("ETHUSDT", interval, now)["k"];
    const nlohmann::json& open_row = rows[2];
    EXPECT_EQ(k["t"], open_row[0]) << interval;
    for (auto [key, column] : {std::pair{"o", 1}, {"h", 2}, {"l", 3}, {"c", 4}, {"v", 5}})
      EXPECT_EQ(k[key], open_row[column]) << interval << " " << key;
    EXPECT_FALSE(k["x"].get<bool>());
    // The candle the stream closes is the one REST serves once it is over.
    int64_t closed_open = rows[1][0].get<int64_t>();
    Candle closed = market.candle("ETHUSDT", interval, closed_open, now);
    nlohmann::json sent = market.kline_stream_json("ETHUSDT", interval, closed, true, now)["k"];
    for (auto [key, column] : {std::pair{"o", 1}, {"h", 2}, {"l", 3}, {"c", 4}, {"v", 5}})
      EXPECT_EQ(sent[key], rows[1][column]) << interval << " " << key;
    // And the 24-hour ticker's last price is the open candle's close.
    EXPECT_EQ(market.ticker_stream_json("ETHUSDT", now)["c"], open_row[4]) << interval;
  }
}
