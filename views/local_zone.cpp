#include "views/local_zone.h"

#include <sys/stat.h>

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

}  // namespace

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
