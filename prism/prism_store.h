#pragma once
// Candle history per symbol and timeframe for the PRISM engine and BARMAN, kept in "prism.bin".
// Candle times here are period ENDS (open time plus the timeframe's length).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "market/candle.h"

inline constexpr size_t kPrismSeriesCap = 600;
inline constexpr uint32_t kPrismStoreMagic = 0x5052534D;
inline constexpr uint16_t kPrismStoreVersion = 2;

struct SeriesKey {
  std::string symbol;
  uint16_t timeframe = 0;
  bool operator==(const SeriesKey&) const = default;
};

struct SeriesKeyHash {
  size_t operator()(const SeriesKey& key) const {
    size_t h = std::hash<std::string>{}(key.symbol);
    return h ^ (size_t{key.timeframe} + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

struct PrismSeries {
  std::string symbol;
  int16_t timeframe = 0;
  int64_t last_time = 0;        // newest candle's time, 0 when empty
  std::vector<Candle> candles;  // ascending, at most 600 after every merge or update

  // Adds a batch: sorted by time, one candle per time (the batch wins over stored ones),
  // the newest 600 kept.
  void merge(const std::vector<Candle>& batch);
  // Appends a candle newer than last_time, trimming to 600; older or equal ones are dropped.
  bool append_newer(const Candle& candle);
};

struct CandleUpdate {
  std::string symbol;
  int16_t timeframe = 0;
  Candle candle;
};

class PrismStore {
 public:
  // Reads a "prism.bin" into the series. True when at least one block with a symbol was read.
  bool load(const std::string& path);
  // Writes every non-empty series through path + ".tmp" (`tmp_path` overrides that name);
  // on failure the old file stays. True when the new file is in place.
  bool save(const std::string& path, const std::string& tmp_path = "");

  void merge(const std::string& symbol, int16_t timeframe, const std::vector<Candle>& candles);
  void queue_update(const std::string& symbol, int16_t timeframe, const Candle& candle);
  void apply_pending();

  // Newest n candles, oldest first; all of them when the series is shorter.
  std::vector<Candle> get_candles(const std::string& symbol, int16_t timeframe, int32_t n) const;
  int64_t last_time(const std::string& symbol, int16_t timeframe) const;
  // Every symbol with at least one series, once each.
  std::vector<std::string> symbols() const;
  bool has_history(const std::string& symbol, int16_t timeframe) const;

  // The series itself or nullptr; the caller holds mutex() while reading it.
  const PrismSeries* find(const std::string& symbol, int16_t timeframe) const;
  std::mutex& mutex() const { return mutex_; }

 private:
  PrismSeries& series(const std::string& symbol, int16_t timeframe);  // caller holds mutex_

  std::unordered_map<SeriesKey, PrismSeries, SeriesKeyHash> series_;
  mutable std::mutex mutex_;
  std::mutex pending_mutex_;
  std::vector<CandleUpdate> pending_;
};

// The timeframe a stored block is filed under: one of the seven, anything else counts as 5.
int16_t normalise_timeframe(int64_t minutes);
