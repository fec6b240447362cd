/*
 * Fills a fake market with deterministic wave-shaped candles and a book around the last close. It
 * hands them out as a MarketFeed whose callbacks read the struct's fields live through this, so
 * the FakeMarket must outlive the feed.
 */
#include "tests/views/market_fakes.h"

#include <cmath>

namespace test {

void FakeMarket::make_candles(int count, int64_t step_s, int64_t end_ms, double base) {
  candles.clear();
  double close = base;
  for (int i = 0; i < count; ++i) {
    // Each open is the previous close, so the candles join up; the first one opens at base.
    const double open = close;
    close = base + 400 * std::sin(i * 0.07) + 150 * std::sin(i * 0.31) + 40 * std::cos(i * 1.7);
    const double high = std::max(open, close) + 20 + 15 * std::abs(std::sin(i * 0.9));
    const double low = std::min(open, close) - 20 - 15 * std::abs(std::cos(i * 1.1));
    const double volume = 50 + 40 * std::abs(std::sin(i * 0.23)) + 30 * std::abs(std::cos(i * 0.71));
    // The newest candle (i = count-1) opens at end_ms: with count 3 and step 900, the times are
    // end_ms-1800000, end_ms-900000 and end_ms.
    candles.push_back(Candle{end_ms - int64_t{count - 1 - i} * step_s * 1000, open, high, low, close, volume});
  }
  price = static_cast<float>(close);
}

void FakeMarket::make_book(int levels, double tick) {
  bids.clear();
  asks.clear();
  // The mid is the last close, or 100 with no candles; levels start one tick away, so no level
  // sits on the mid.
  const double mid = candles.empty() ? 100 : candles.back().close;
  for (int i = 0; i < levels; ++i) {
    bids[mid - tick * (i + 1)] = 0.05 + 0.8 * std::abs(std::sin(i * 0.37));
    asks[mid + tick * (i + 1)] = 0.05 + 0.8 * std::abs(std::cos(i * 0.41));
  }
}

MarketFeed FakeMarket::feed() {
  MarketFeed f;
  f.market = [this](std::string& s, std::string& i) {
    s = symbol;
    i = interval;
  };
  f.current_price = [this] { return price; };
  f.change_percent = [this](const std::string&) { return change; };
  f.update_counter = [this] { return counter; };
  f.copy_candles = [this](std::vector<Candle>& out, Candle& l, bool& valid) {
    out = candles;
    l = live;
    valid = live_valid;
  };
  f.trade_overlay = [](int64_t) { return TradeOverlay{}; };
  f.book_version = [this] { return version; };
  f.copy_book = [this](BidLevels& b, AskLevels& a, int64_t& v) {
    b = bids;
    a = asks;
    v = version;
  };
  f.price_steps = [this](const std::string&) { return steps; };
  f.price_decimals = [](const std::string&) { return 2; };
  f.load_older = [this](unsigned count) {
    ++older_requests;
    last_older_count = count;
    // Counts each request and its size, then reports false.
    return false;
  };
  return f;
}

}  // namespace test
