#pragma once
// A full "prism.bin" (400 symbols x 7 timeframes x 600 candles, ~80 MB) written block by block
// without a store, so that writing it leaves no trace in the writer's memory. `lead` names the
// first symbols (an application's watchlist); made-up ones fill the rest. Each series ends at
// `newest_ms` rounded down to its timeframe.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "market/timeframes.h"
#include "prism/prism_store.h"

namespace bench {

inline constexpr int kFullSymbols = 400;
inline constexpr int kFullCandles = static_cast<int>(kPrismSeriesCap);

inline bool write_full_prism_bin(const std::string& path, const std::vector<std::string>& lead, int64_t newest_ms) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto raw = [&out](const auto& v) { out.write(reinterpret_cast<const char*>(&v), sizeof v); };
  raw(kPrismStoreMagic);
  raw(kPrismStoreVersion);
  raw(uint16_t{0});
  raw(newest_ms);
  std::vector<Candle> candles(kFullCandles);
  for (int s = 0; s < kFullSymbols; ++s) {
    char symbol[24] = {};
    if (s < static_cast<int>(lead.size()))
      std::snprintf(symbol, sizeof symbol, "%s", lead[s].c_str());
    else
      std::snprintf(symbol, sizeof symbol, "SYM%dUSDT", s);
    for (int16_t tf : kTimeframeMinutes) {
      const int64_t len = int64_t{tf} * 60000;
      const int64_t newest = newest_ms - newest_ms % len;
      for (int i = 0; i < kFullCandles; ++i) {
        const double p = 100 + s + i * 0.01;
        candles[i] = Candle{newest - (kFullCandles - 1 - i) * len, p, p + 1, p - 1, p + 0.5, 1000.0 + i};
      }
      out.write(symbol, sizeof symbol);
      raw(tf);
      raw(uint16_t{0});
      raw(static_cast<uint32_t>(kFullCandles));
      raw(candles.back().time);
      out.write(reinterpret_cast<const char*>(candles.data()), static_cast<std::streamsize>(candles.size() * sizeof(Candle)));
    }
  }
  return static_cast<bool>(out.flush());
}

}  // namespace bench
