#pragma once
// Hash-based randomness of the local exchange: every synthetic value is a pure function of a
// seed and a position (a minute, a knot, a level), so any moment can be produced again alone.
#include <cstdint>
#include <string_view>

// A 64-bit mix (splitmix64's finaliser): neighbouring inputs give unrelated outputs.
inline uint64_t sim_mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Uniform in [0, 1).
inline double sim_unit(uint64_t h) { return static_cast<double>(sim_mix(h) >> 11) * (1.0 / 9007199254740992.0); }

// Close to a standard normal (a sum of four uniforms, rescaled): mean 0, deviation 1, within
// about ±3.5. Cheap enough for millions of minutes.
inline double sim_normal(uint64_t h) {
  uint64_t r = sim_mix(h);
  double sum = 0;
  for (int i = 0; i < 4; ++i) sum += (static_cast<double>((r >> (16 * i)) & 0xFFFF) + 0.5) / 65536.0;
  return (sum - 2.0) * 1.7320508075688772;
}

// FNV-1a of a name: a symbol's own seed.
inline uint64_t sim_fnv(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}
