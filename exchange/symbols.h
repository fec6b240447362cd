#pragma once
// Checks applied to symbols, asset names and intervals before they enter a request target, a
// stream name or a file path, and the locale-independent number reading of exchange texts.
#include <string>
#include <string_view>

// Upper-case letters and digits, 2 to 20 characters ("BTCUSDT").
bool is_valid_symbol(std::string_view symbol);
// Upper-case letters and digits, 1 to 16 characters ("BTC").
bool is_valid_asset(std::string_view asset);
// One of the seven chart intervals.
bool is_valid_interval(std::string_view interval);

std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);

// Whole-text decimal conversion; false when the text is not a number. Non-finite values
// ("nan", "inf", a magnitude beyond double) convert and are left to the caller to refuse.
bool parse_decimal(std::string_view text, double& out);

// Decimals of a filter value ("0.01000000" -> 2, "1E-6" -> 6, "1" -> 0); 0 when it is not a
// positive number.
int decimals_of(std::string_view text);
