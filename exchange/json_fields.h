#pragma once
// Reading the exchange's JSON: decimal strings and integers, with every malformed or non-finite
// value turned into an exception or a refusal the caller can act on.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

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

inline bool all_finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}
