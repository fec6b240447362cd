/*
 * Validation and ASCII-only helpers for exchange text. Symbols and assets are checked only by
 * length and character class, and intervals against the timeframe label table. Numbers are read
 * with std::from_chars, so no locale affects them, and decimals_of builds on parse_decimal to
 * report precision from the numeric value.
 */
#include "exchange/symbols.h"

#include <charconv>
#include <cmath>

#include "market/timeframes.h"
#include "shell/format.h"

namespace {
// Length is checked first, so an empty text fails whenever min_len is above zero; lower-case
// letters are refused, not folded.
bool upper_alnum(std::string_view text, size_t min_len, size_t max_len) {
  if (text.size() < min_len || text.size() > max_len) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}
}  // namespace

bool is_valid_symbol(std::string_view symbol) { return upper_alnum(symbol, 2, 20); }
bool is_valid_asset(std::string_view asset) { return upper_alnum(asset, 1, 16); }

bool is_valid_interval(std::string_view interval) {
  for (const char* label : kTimeframeLabels)
    if (interval == label) return true;
  return false;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool parse_decimal(std::string_view text, double& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars does not accept a leading '+', so one is skipped here; a lone "+" then leaves first
  // equal to last and is refused.
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, out);
  // Trailing characters, as in "1.5x", leave ptr short of last, and the text fails.
  if (ptr != last || first == last) return false;
  if (ec == std::errc::result_out_of_range) {
    // Too large is not finite (the caller refuses it); too small is zero.
    std::string_view rest(first, static_cast<size_t>(last - first));
    // An out-of-range result with a negative exponent, such as "1e-400", is taken as underflow and
    // becomes 0; "-1e400" becomes -HUGE_VAL.
    bool tiny = rest.find("e-") != std::string_view::npos || rest.find("E-") != std::string_view::npos;
    bool negative = *first == '-';
    out = tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
    return true;
  }
  return ec == std::errc();
}

int decimals_of(std::string_view text) {
  // From the value, not the characters: "1E-6" has six decimals as "0.00000100" has.
  double value = 0;
  if (!parse_decimal(text, value) || !std::isfinite(value) || !(value > 0)) return 0;
  constexpr int kMostDecimals = 16;  // what a double holds of a decimal fraction
  for (int decimals = 0; decimals < kMostDecimals; ++decimals) {
    double scaled = value * std::pow(10.0, decimals);
    // Trace for 0.01: at 0 decimals the scaled value is 0.01 and at 1 it is 0.1, both far from
    // whole numbers; at 2 it is 1.0, within the relative tolerance, so 2 is returned.
    if (std::abs(scaled - std::round(scaled)) <= 1e-9 * scaled) return decimals;
  }
  return kMostDecimals;
}
