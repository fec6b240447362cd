#pragma once
// The engine's input candle and its published result.
#include <array>
#include <cstdint>
#include <string>

namespace Prism {

// One candle handed to the engine; `time` is the END of the candle's period (Unix ms).
struct CandleEvent {
  std::string symbol;
  int16_t timeframe = 5;  // minutes
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  int64_t time = 0;
  bool closed = true;
};

// One check of the signal gate: `reason` is empty when it passed.
struct GateCheck {
  bool ok = false;
  std::string reason;
};

// One PRISM result for a symbol and timeframe.
struct PrismSignal {
  std::string symbol;
  int16_t timeframe = 5;       // minutes
  int64_t time = 0;            // period end, Unix ms
  bool passed = false;         // all eight checks passed
  int8_t direction = 0;        // +1 LONG, -1 SHORT, 0 no open entry
  std::string entry_type;      // "reversal", "continuation" or empty
  double entry_price = 0;
  double stop_loss = 0;
  double atr = 0;
  double score = 0;            // -100..100
  double threshold = 45.0;
  double momentum = 0;         // 0..100
  bool ranging = false;        // regime at evaluation
  std::array<double, 5> components{};  // weighted M, E, R, A, EA
  std::array<double, 7> tf_scores{};   // weighted total per timeframe 1m..1d
  std::array<GateCheck, 8> checks{};
  int32_t bars = 0;            // candles since the flip
  double short_level = 0;      // trailing levels as they stood after the flip
  double long_level = 0;
};

}  // namespace Prism
