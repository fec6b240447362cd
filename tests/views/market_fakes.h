#pragma once
// A Market page data source without an exchange: candles, a book and the calls the page makes.
#include <cstdint>
#include <string>
#include <vector>

#include "views/market_feed.h"

namespace test {

struct FakeMarket {
  std::string symbol = "BTCUSDT";
  std::string interval = "15m";
  std::vector<Candle> candles;
  Candle live;
  bool live_valid = false;
  uint32_t counter = 1;
  BidLevels bids;
  AskLevels asks;
  int64_t version = 1;
  std::vector<double> steps = {0.01, 0.1, 1, 10, 50, 100, 1000};
  float price = 0;
  double change = 1.25;
  int older_requests = 0;
  unsigned last_older_count = 0;

  // `count` candles of `step_s` seconds ending at `end_ms` (open time of the newest), a gentle wave.
  void make_candles(int count, int64_t step_s, int64_t end_ms, double base = 43000);
  // `levels` price levels per side around the last close, `tick` apart.
  void make_book(int levels, double tick);

  MarketFeed feed();
};

}  // namespace test
