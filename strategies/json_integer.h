#pragma once
// Integer fields of the strategy JSON. Other JSON writers write whole numbers as floats
// ("side": 1.0), and a fraction is read cut toward zero ("cv_s": 7.9 is 7), as the JSON
// library's own conversion reads it, rather than setting the whole file aside; a value that is
// not finite or does not fit the field is refused rather than wrapped, since a wrapped operand
// or side would change what the strategy does.
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

template <class T>
T json_integer(const nlohmann::json& v, const char* key) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  using limits = std::numeric_limits<T>;
  auto refuse = [key](const char* why) { return std::runtime_error(std::string(key) + " " + why); };
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(limits::max())) throw refuse("is out of range");
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) throw refuse("is out of range");
    } else {
      if (i < static_cast<int64_t>(limits::min()) || i > static_cast<int64_t>(limits::max()))
        throw refuse("is out of range");
    }
    return static_cast<T>(i);
  }
  if (v.is_number_float()) {
    const double raw = v.get<double>();
    if (!std::isfinite(raw)) throw refuse("is not finite");
    const double d = std::trunc(raw);
    // Both bounds are powers of two, exact as doubles; the upper one is just past the range.
    const double upper = std::ldexp(1.0, limits::digits);
    const double lower = limits::is_signed ? -upper : 0.0;
    if (d < lower || d >= upper) throw refuse("is out of range");
    return static_cast<T>(d);
  }
  throw refuse("is not an integer");
}
