#pragma once
// Upper bounds on how long something may take (a time-out, a prompt shutdown) grow with the
// build: under a sanitizer every thread runs several times slower, so a bound that holds with
// room to spare in a normal build is stretched by the same factor. What is tested stays the
// same: the operation ends within its bound instead of hanging.
#include <chrono>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 10;
#else
inline constexpr int kSlowdown = 1;
#endif

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> slowed(std::chrono::duration<Rep, Period> bound) {
  return bound * kSlowdown;
}
