#include "exchange/request_budget.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {
// Requests stop at this share of the weight limit: replies in flight and other programs on the
// same address use the rest.
constexpr double kWeightHeadroom = 0.9;
// Without a usable Retry-After the client waits a minute; a longer one is capped at the
// exchange's longest ban.
constexpr int64_t kDefaultRetrySeconds = 60;
constexpr int64_t kLongestBanSeconds = 3 * 24 * 3600;

bool parse_int(const std::string& text, int64_t& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}
}  // namespace

void RequestBudget::set_clock(std::function<int64_t()> now_ms) {
  std::lock_guard lock(mutex);
  clock = std::move(now_ms);
}

int64_t RequestBudget::clock_ms() const {
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void RequestBudget::hold_until(Clock::time_point until, const std::string& why) {
  if (until <= banned_until) return;
  bool was_free = banned_until <= Clock::now();
  banned_until = until;
  ban_reason = why;
  if (was_free) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(until - Clock::now()).count();
    std::fprintf(stderr, "[BinanceClient] %s: no requests to %s for %lld s\n", why.c_str(), label.c_str(),
                 static_cast<long long>(seconds));
  }
}

void RequestBudget::count_in_minute(int64_t m) {
  if (m > minute) {
    earlier_minute = minute;
    earlier_used = used;
    minute = m;
    used = 0;
  } else if (m < minute) {
    // A new reading of the clock moved it back: what was counted since went out in this earlier
    // minute, on top of what it held. A minute further back than that keeps the newer count.
    if (m == earlier_minute) used += earlier_used;
    minute = m;
    earlier_minute = -1;
    earlier_used = 0;
  }
}

bool RequestBudget::allow(int weight) {
  std::lock_guard lock(mutex);
  auto now = Clock::now();
  if (now < banned_until) return false;
  const int64_t wall = clock_ms();
  count_in_minute(wall / 60'000);
  if (used + weight > static_cast<int>(limit * kWeightHeadroom)) {
    hold_until(now + std::chrono::milliseconds(60'000 - wall % 60'000),
               "Request weight " + std::to_string(used) + " of " + std::to_string(limit) + " used this minute");
    return false;
  }
  used += weight;
  return true;
}

void RequestBudget::note_reply(int status, const std::string& retry_after, const std::string& used_weight) {
  std::lock_guard lock(mutex);
  int64_t value = 0;
  if (!used_weight.empty() && parse_int(used_weight, value) && value >= 0) {
    count_in_minute(clock_ms() / 60'000);
    used = static_cast<int>(std::min<int64_t>(value, 1'000'000));
  }
  if (status != 429 && status != 418) return;
  int64_t seconds = kDefaultRetrySeconds;
  if (parse_int(retry_after, value) && value >= 0) seconds = std::min(value, kLongestBanSeconds);
  hold_until(Clock::now() + std::chrono::seconds(seconds),
             status == 418 ? "Address banned by the exchange (418)" : "Rate limited by the exchange (429)");
}

std::chrono::milliseconds RequestBudget::wait_left() const {
  std::lock_guard lock(mutex);
  auto left = banned_until - Clock::now();
  if (left <= Clock::duration::zero()) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

std::string RequestBudget::notice() const {
  std::lock_guard lock(mutex);
  auto left = banned_until - Clock::now();
  if (left <= Clock::duration::zero()) return "";
  auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
  return ban_reason + ": waiting " + std::to_string(seconds) + " s";
}
