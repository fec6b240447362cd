#include "shell/format.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace {

template <size_t Slots, size_t Size>
struct Ring {
  char buf[Slots][Size];
  size_t index = 0;
  char* next() {
    index = (index + 1) % Slots;
    return buf[index];
  }
};

thread_local Ring<4, 32> price_ring;
thread_local Ring<8, 64> amount_ring;
char trimmed_buf[64];
char compact_buf[32];

void trim_zeros(char* s) {
  if (!std::strchr(s, '.')) return;
  size_t n = std::strlen(s);
  while (n > 1 && s[n - 1] == '0') s[--n] = '\0';
  if (n > 1 && s[n - 1] == '.') s[--n] = '\0';
}

std::mt19937_64& engine() {
  static std::mt19937_64 gen;
  static std::once_flag seeded;
  std::call_once(seeded, [] { gen.seed(random_seed()); });
  return gen;
}

}  // namespace

const char* format_price(double value) {
  char* out = price_ring.next();
  const char* fmt = value >= 1 ? "%.2f" : value >= 0.001 ? "%.6f" : "%.8f";
  std::snprintf(out, 32, fmt, value);
  return out;
}

const char* format_amount(double value) {
  char* out = amount_ring.next();
  std::snprintf(out, 64, "%.8f", value);
  trim_zeros(out);
  return out;
}

const char* format_trimmed(double value, const char* printf_format) {
  std::snprintf(trimmed_buf, sizeof(trimmed_buf), printf_format, value);
  trim_zeros(trimmed_buf);
  return trimmed_buf;
}

const char* format_compact(double value) {
  if (value >= 1e6)
    std::snprintf(compact_buf, sizeof(compact_buf), "%.2fM", value / 1e6);
  else if (value >= 1e3)
    std::snprintf(compact_buf, sizeof(compact_buf), "%.2fK", value / 1e3);
  else if (value >= 1)
    std::snprintf(compact_buf, sizeof(compact_buf), "%.1f", value);
  else if (value >= 0.01)
    std::snprintf(compact_buf, sizeof(compact_buf), "%.4f", value);
  else
    std::snprintf(compact_buf, sizeof(compact_buf), "%.6f", value);
  return compact_buf;
}

std::string format_adaptive_number(double value) {
  char buf[64];
  if (value >= 1) {
    std::snprintf(buf, sizeof(buf), "%.0f", value);
    return buf;
  }
  // From 1e-4 to 1e-3 five decimals, so a step of 0.00012 reads 0.00012 (four would show 0.0001).
  if (value >= 0.001)
    std::snprintf(buf, sizeof(buf), "%.4g", value);
  else if (value >= 0.00001)
    std::snprintf(buf, sizeof(buf), "%.5f", value);
  else
    std::snprintf(buf, sizeof(buf), "%.8f", value);
  trim_zeros(buf);
  return buf;
}

void format_g4(char (&buf)[16], double value) { std::snprintf(buf, sizeof(buf), "%.4g", value); }

double parse_double_or(const char* text, double fallback) {
  if (!text) return fallback;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  return end == text ? fallback : v;
}

int parse_int_or(const char* text, int fallback) {
  if (!text) return fallback;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text) return fallback;
  // Out of the int range the nearest int, as strtol does for long.
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

uint64_t random_seed() {
  std::random_device rd("default");
  uint64_t a = rd();
  uint64_t b = rd();
  auto now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  return now ^ ((b << 32) | a);
}

uint64_t random_id() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  uint64_t v;
  do v = engine()();
  while (v == 0);
  return v;
}

std::string local_time_text(int64_t time_ms, const char* format) {
  const std::time_t t = static_cast<std::time_t>(time_ms / 1000);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  char text[64];
  if (std::strftime(text, sizeof text, format, &tm) == 0) return "";
  return text;
}
