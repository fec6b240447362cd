#pragma once
// Number, symbol and timeframe texts shown to the user or stored in files.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Ring-buffer results: valid until the same thread makes three more calls of the same
// function (seven for format_amount). Copy a text to keep it longer.
const char* format_price(double value);
const char* format_amount(double value);
const char* base_asset(std::string_view symbol);

// Order-book texts (UI thread only: one shared buffer each).
const char* format_trimmed(double value, const char* printf_format);
const char* format_compact(double value);

std::string format_adaptive_number(double value);
void format_g4(char (&buf)[16], double value);

// The seven timeframes, always in this order.
inline constexpr std::array<const char*, 7> kTimeframeLabels = {"1m", "5m", "15m", "30m", "1h", "4h", "1d"};
inline constexpr std::array<int16_t, 7> kTimeframeMinutes = {1, 5, 15, 30, 60, 240, 1440};

const char* timeframe_label(int16_t minutes);   // "?" outside the table
int16_t timeframe_minutes(std::string_view label);  // 1 outside the table

double parse_double_or(const char* text, double fallback);
int parse_int_or(const char* text, int fallback);

uint64_t random_id();   // never 0
uint64_t random_seed();
