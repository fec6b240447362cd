#pragma once
// Deterministic candle series for the engine tests.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "prism/signal.h"

namespace prism_test {

// A wavy, slowly drifting price with bodies and wicks of varying size; `seed` varies the shape.
inline std::vector<Prism::CandleEvent> wavy_series(const std::string& symbol, int16_t minutes, int count,
                                                   uint32_t seed = 1, int64_t first_end = 1'700'000'000'000) {
  std::vector<Prism::CandleEvent> out;
  out.reserve(count);
  uint32_t rng = seed * 2654435761u + 12345u;
  auto next = [&] {
    rng = rng * 1664525u + 1013904223u;
    return (rng >> 8) / double(1u << 24);  // 0..1
  };
  double price = 100.0 + seed;
  for (int i = 0; i < count; ++i) {
    const double drift = 0.8 * std::sin(i / (9.0 + seed % 7)) + 0.3 * std::sin(i / 37.0) + (next() - 0.5) * 0.6;
    const double open = price;
    const double close = std::max(1.0, price + drift);
    const double high = std::max(open, close) + next() * 0.5;
    const double low = std::min(open, close) - next() * 0.5;
    Prism::CandleEvent e;
    e.symbol = symbol;
    e.timeframe = minutes;
    e.open = open;
    e.high = high;
    e.low = low;
    e.close = close;
    e.volume = 10 + next() * 5;
    e.time = first_end + int64_t{i} * minutes * 60'000;
    out.push_back(e);
    price = close;
  }
  return out;
}

inline Prism::CandleEvent flat_candle(double price, int16_t minutes = 5, int64_t time = 0) {
  Prism::CandleEvent e;
  e.timeframe = minutes;
  e.open = e.high = e.low = e.close = price;
  e.time = time;
  return e;
}

}  // namespace prism_test
