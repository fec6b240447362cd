#pragma once
// Reading the exchange's JSON: decimal strings and integers, with every malformed or non-finite
// value turned into an exception or a refusal the caller can act on.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "exchange/symbols.h"

// A decimal given as a JSON string (or a number); throws when it is neither.
inline double decimal_field(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  const std::string& s = v.get_ref<const std::string&>();
  double out = 0;
  if (!parse_decimal(s, out)) throw std::runtime_error("not a number");
  return out;
}

// An integer field (update ids, times, order ids); throws when it is not an integer.
inline int64_t integer_field(const nlohmann::json& v) {
  if (!v.is_number_integer()) throw std::runtime_error("not an integer");
  return v.get<int64_t>();
}

// An integer member of a stored document: `fallback` when absent, its value otherwise. A value
// that does not fit T (a time of 7e19, a negative id) throws, like a member of the wrong type,
// so that the file takes its normal "unreadable" path instead of an undefined conversion.
// A number written with a fraction keeps its whole part, as before.
template <class T>
T stored_integer(const nlohmann::json& obj, const char* key, T fallback) {
  static_assert(std::is_integral_v<T> && sizeof(T) == 8);
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  const auto refuse = [key] { return std::runtime_error(std::string(key) + " is out of range"); };
  if (it->is_number_unsigned()) {
    const uint64_t v = it->template get<uint64_t>();
    if (std::is_signed_v<T> && v > static_cast<uint64_t>(INT64_MAX)) throw refuse();
    return static_cast<T>(v);
  }
  if (it->is_number_integer()) {
    const int64_t v = it->template get<int64_t>();
    if (std::is_unsigned_v<T> && v < 0) throw refuse();
    return static_cast<T>(v);
  }
  if (it->is_number_float()) {
    const double v = it->template get<double>();
    constexpr double two_63 = 9223372036854775808.0;
    const bool fits = std::is_signed_v<T> ? (v >= -two_63 && v < two_63) : (v > -1.0 && v < 2 * two_63);
    if (!fits) throw refuse();  // also NaN
    return static_cast<T>(v);
  }
  throw std::runtime_error(std::string(key) + " is not a number");
}

inline bool all_finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}
