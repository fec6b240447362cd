#pragma once
// One candle as the exchange, the chart and the PRISM engines pass it around.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "market/timeframes.h"

// 48 bytes, written raw into "prism.bin" and the candle cache. `time` is the OPEN time in the
// exchange client and the chart, the period END in the PRISM store, engine and BARMAN.
struct Candle {
  int64_t time = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
};
static_assert(sizeof(Candle) == 48, "Candle is stored raw");

// symbol, interval label, from and to in Unix ms (0 = not given) -> candles with open times,
// oldest first, at most kCandlesPerRequest a call.
using CandleFetcher =
    std::function<std::vector<Candle>(const std::string&, const std::string&, int64_t, int64_t)>;

// Candles the exchange returns for one klines request at most (its page).
inline constexpr int64_t kCandlesPerRequest = 500;
