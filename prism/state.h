#pragma once
// Everything the engine keeps per symbol, history seeding, and the evaluation of a live candle.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "prism/config.h"
#include "prism/indicators.h"
#include "prism/score.h"
#include "prism/signal.h"

namespace Prism {

inline constexpr size_t kHistorySize = 600;

// A fixed ring of the newest 600 values of one kind and timeframe.
template <class T>
struct HistoryRing {
  std::array<T, kHistorySize> values{};
  uint64_t pos = 0;
  uint64_t count = 0;

  void append(T x) {
    values[pos] = x;
    pos = (pos + 1) % kHistorySize;
    if (count < kHistorySize) ++count;
  }
  // k = 0 is the newest value; callers keep k < count.
  T back(size_t k = 0) const { return values[(pos + kHistorySize - 1 - k) % kHistorySize]; }
};
using History = HistoryRing<double>;
using TimeHistory = HistoryRing<int64_t>;

inline constexpr int kHistClose = 0, kHistHigh = 1, kHistLow = 2, kHistVolume = 3;

// Timeframe minutes -> index 0..6 (1m..1d); any other value -> 0.
int timeframe_index(int16_t minutes);

// How far a symbol's engine state has come: history still loading, history complete, evaluating
// live candles. Stored as one byte.
enum SymbolPhase : uint8_t { kWarmingUp = 0, kSeeded = 1, kLive = 2 };

struct State {
  std::string symbol;
  SymbolPhase status = kWarmingUp;
  std::array<Indicators, 7> indicators{};
  std::array<ChannelTracker, 7> trackers{};
  RegimeState regime{};
  std::array<std::array<History, 7>, 4> history{};  // [close, high, low, volume][timeframe]
  std::array<TimeHistory, 7> time_history{};
  SymbolConfig config{};
  PrismSignal last_signal{};
  bool has_signal = false;
  int32_t bars_processed = 0;
  std::array<std::array<double, 7>, 5> last_components{};
  std::array<double, 7> last_tf_totals{};
  std::array<double, 7> last_momentum{};

  State() = default;

  // Advances one timeframe through history candles (oldest first) without producing signals.
  void seed(int16_t timeframe, std::span<const CandleEvent> events);

  const History& closes(int tf_index) const { return history[kHistClose][tf_index]; }
};

// Evaluates one closed live candle of the symbol into a signal (with or without an entry).
PrismSignal evaluate_timeframe(State& state, int16_t timeframe, double open, double high, double low, double close,
                               double volume, int64_t time, const EngineParams& params);

// The eight checks of the signal gate, all of them run on every call.
std::array<GateCheck, 8> gate_signal(const State& state, const ChannelTracker& tracker, const SymbolConfig& config,
                                     const EngineParams& params, double score, double momentum, bool ranging,
                                     int16_t timeframe);

}  // namespace Prism
