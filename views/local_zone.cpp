#include "views/local_zone.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string_view>

namespace {

uint64_t current_zone_identity() {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  if (const char* tz = std::getenv("TZ"))
    mix(std::hash<std::string_view>{}(tz));
  else
    mix(0x5a);
  struct stat st {};
  // stat follows the link, so pointing /etc/localtime at another zone changes the inode.
  if (::stat("/etc/localtime", &st) == 0) {
    mix(static_cast<uint64_t>(st.st_dev));
    mix(static_cast<uint64_t>(st.st_ino));
    mix(static_cast<uint64_t>(st.st_size));
    mix(static_cast<uint64_t>(st.st_mtim.tv_sec));
    mix(static_cast<uint64_t>(st.st_mtim.tv_nsec));
  }
  return h;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month 1..12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Seconds east of UTC at that instant, in the zone as loaded (localtime_r never reloads it).
int64_t utc_offset_at(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  return localtime_r(&tt, &tm) ? static_cast<int64_t>(tm.tm_gmtoff) : 0;
}

}  // namespace

double local_to_unix(int year, int month, int day, int hour, int min, int sec) {
  const int64_t carry = month >= 0 ? month / 12 : -((11 - month) / 12);
  const int64_t local = (days_from_civil(int64_t{year} + carry, month - carry * 12 + 1, 1) + day - 1) * 86400 +
                        int64_t{hour} * 3600 + int64_t{min} * 60 + sec;
  // The offsets in force a day either side: the instant lies within a day of `local`, and zones
  // change their offset months apart, so these are the one or two offsets that can apply.
  const int64_t before = utc_offset_at(local - 86400);
  const int64_t after = utc_offset_at(local + 86400);
  const int64_t a = local - before, b = local - after;
  const bool a_fits = utc_offset_at(a) == before, b_fits = utc_offset_at(b) == after;
  if (a_fits && b_fits) return static_cast<double>(std::min(a, b));  // happens twice: the first
  if (a_fits) return static_cast<double>(a);
  if (b_fits) return static_cast<double>(b);
  return static_cast<double>(local - std::min(before, after));  // skipped: read on the later clock
}

uint64_t local_zone_stamp() {
  using Clock = std::chrono::steady_clock;
  static std::mutex mutex;
  static Clock::time_point next_check;
  static bool checked = false;
  static uint64_t stamp = 0;
  std::lock_guard lock(mutex);
  const Clock::time_point now = Clock::now();
  if (!checked || now >= next_check) {
    const uint64_t identity = current_zone_identity();
    // localtime_r does not look for a new zone by itself: tell the C library before anyone
    // works out texts or ticks under the new stamp.
    if (!checked || identity != stamp) ::tzset();
    stamp = identity;
    next_check = now + std::chrono::seconds(1);
    checked = true;
  }
  return stamp;
}
