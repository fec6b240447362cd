#pragma once
// The seven chart timeframes, as labels the exchange speaks and as minutes.
#include <array>
#include <cstdint>
#include <string_view>

// Always in this order.
inline constexpr std::array<const char*, 7> kTimeframeLabels = {"1m", "5m", "15m", "30m", "1h", "4h", "1d"};
inline constexpr std::array<int16_t, 7> kTimeframeMinutes = {1, 5, 15, 30, 60, 240, 1440};

const char* timeframe_label(int16_t minutes);   // "?" outside the table
int16_t timeframe_minutes(std::string_view label);  // 1 outside the table

// Length of an interval label in seconds; 60 for a label outside the seven timeframes.
inline int64_t interval_seconds(std::string_view interval) {
  for (size_t i = 0; i < kTimeframeLabels.size(); ++i)
    if (interval == kTimeframeLabels[i]) return int64_t{kTimeframeMinutes[i]} * 60;
  return 60;
}
