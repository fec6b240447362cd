#pragma once
// BARMAN: runs of same-coloured closed bars per symbol and timeframe, with their price move
// and range in percent. Bar times are period ends, as in the PRISM candle store.
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "market/candle.h"

class PrismStore;

inline constexpr size_t kBarmanRingSize = 10;
inline constexpr size_t kBarmanMaxPendingEvents = 500;

// A closed bar: a candle whose volume BARMAN does not look at.
using BarmanBar = Candle;

struct BarmanRing {
  std::deque<BarmanBar> bars;  // oldest first, at most 10
  int64_t last_time = 0;       // newest bar ever accepted
};

struct BarmanEvent {
  std::string symbol;
  int16_t timeframe = 0;
  int8_t direction = 0;             // +1 rising run, -1 falling run
  int32_t bars = 0;                 // run length 1..10
  int64_t time = 0;                 // period end of the bar that completed the run
  std::array<uint8_t, 10> colours{};  // right-aligned: 1 close >= open, 2 close < open, 0 no bar
  double move_pct = 0;
  double volatility_pct = 0;
};

// "BTCUSDT:15"
std::string barman_key(const std::string& symbol, int minutes);

class BarmanEngine {
 public:
  // A newly closed bar. True when it completed a run and an event was recorded.
  bool on_candle(const std::string& symbol, int minutes, const BarmanBar& bar);
  // Refills every ring that has candles in the store with the store's newest 10.
  void seed_from_store(const PrismStore& store);
  // Events produced since the last call (at most the newest 500), oldest first.
  std::vector<BarmanEvent> take_events();

  // Whether the newest n bars (1..10) all move in `direction` at exact spacing; fills the
  // outputs that are given.
  bool barman_check_streak(const std::string& symbol, int minutes, int direction, int n,
                           int64_t* out_time = nullptr, double* out_move = nullptr,
                           double* out_volatility = nullptr);
  // One character per bar, oldest first: U rising, D falling, . flat; "NO_RING" without a ring.
  std::string barman_ring(const std::string& symbol, int minutes);

  void remove(const std::string& symbol, int minutes);
  std::vector<std::string> symbols();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, BarmanRing> rings_;
  std::vector<BarmanEvent> events_;
};
