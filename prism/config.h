#pragma once
// Engine-wide parameters, per-symbol overrides and the effective per-symbol configuration.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace Prism {

// The engine-wide parameter block, copied into the engine when it is created.
struct EngineParams {
  int32_t workers = 4;          // worker threads, limited to 1..16 at start
  int32_t ring_capacity = 1024; // informational: every update ring has 1024 slots
  int32_t history_bars = 500;   // informational
  int32_t ema_slow = 50;        // fallbacks of the symbol configuration ...
  double k_atr = 1.1;           // ... and the stop distance of every signal
  int32_t max_bars = 2;
  double body_min = 0.35;
  double score_norm = 103.0;    // informational: the score divides by 103
  double mom_scale = 0.14;
  double sentiment = -1.0;
  int32_t trend_tfs = 3;
  double trend_str = 0.2;
  double thr_trend = 45.0;
  double thr_range = 50.0;
  int32_t regime_hyst = 3;
  double rsi_ob = 75.0;         // also the engine-wide overheat limit (check 5)
  double rsi_os = 25.0;
  double mom_oh = 80.0;
};

// The effective values one symbol is evaluated with.
struct SymbolConfig {
  int32_t ema_slow = 50;
  double k_atr = 1.1;
  int32_t max_bars = 2;
  double body_min = 0.35;
  double thr_trend = 45.0;
  double thr_range = 50.0;
  std::map<uint16_t, double> min_score;  // timeframe minutes -> minimum |score|
  double rsi_ob = 75.0;
  double rsi_os = 25.0;
  double rsi_bull_low = 55.0;
  std::map<uint16_t, std::vector<uint8_t>> allowed_types;  // minutes -> entry-type codes (0 continuation, 1 reversal)
};

// Per-symbol overrides handed to the engine; unset values come from the engine parameters.
struct AssetConfig {
  std::optional<int32_t> ema_slow;
  std::optional<double> k_atr;
  std::optional<int32_t> max_bars;
  std::optional<double> body_min;
  std::optional<double> thr_trend;
  std::optional<double> thr_range;
  std::map<uint16_t, double> min_score;
  std::optional<double> rsi_ob;
  std::optional<double> rsi_os;
  std::optional<double> rsi_bull_low;
  std::map<uint16_t, std::vector<uint8_t>> allowed_types;
};

// Effective configuration from the parameters and the overrides. Values that would break the
// arithmetic (a period below 1, a value that is not finite) fall back to the defaults.
SymbolConfig resolve_config(const EngineParams& params, const AssetConfig& overrides);

// The parameter block with unusable values (period below 1, not finite) replaced by defaults.
EngineParams sanitized(const EngineParams& params);

}  // namespace Prism
