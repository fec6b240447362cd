/*
 * Maps between minutes and labels by matching index in the two parallel arrays; unknown inputs
 * give "?" or 1.
 */
#include "market/timeframes.h"

const char* timeframe_label(int16_t minutes) {
  for (size_t i = 0; i < kTimeframeMinutes.size(); ++i)
    if (kTimeframeMinutes[i] == minutes) return kTimeframeLabels[i];
  return "?";
}

int16_t timeframe_minutes(std::string_view label) {
  for (size_t i = 0; i < kTimeframeLabels.size(); ++i)
    if (label == kTimeframeLabels[i]) return kTimeframeMinutes[i];
  return 1;
}
