#pragma once
// Keeps the client inside the exchange's request limits for one host. After a 418 or 429 nothing
// goes to the host until its Retry-After has passed (the exchange bans repeat offenders for
// longer and longer); REST requests also stop short of the per-minute request weight the exchange
// reports in X-MBX-USED-WEIGHT-1M, until the next minute.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class RequestBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RequestBudget(std::string host_label, int weight_limit = 6000)
      : label(std::move(host_label)), limit(weight_limit) {}

  // The clock (Unix ms) whose minutes the host counts weight in: the exchange's. The machine's
  // until set.
  void set_clock(std::function<int64_t()> now_ms);

  // True when a request of `weight` may be sent now; it is then counted towards the minute.
  bool allow(int weight);
  // Learns from a reply: the status, its Retry-After and X-MBX-USED-WEIGHT-1M ("" when absent).
  void note_reply(int status, const std::string& retry_after, const std::string& used_weight);
  // How long no request may be sent (0 when it may).
  std::chrono::milliseconds wait_left() const;
  // A line for the user while the client holds back, "" otherwise.
  std::string notice() const;

 private:
  int64_t clock_ms() const;  // mutex held
  // Counts from here on in minute `m` (mutex held).
  void count_in_minute(int64_t m);
  void hold_until(Clock::time_point until, const std::string& why);  // mutex held

  std::string label;
  int limit;
  mutable std::mutex mutex;
  Clock::time_point banned_until{};
  std::string ban_reason;
  int64_t minute = -1;  // Unix minute the used weight belongs to
  int used = 0;
  int64_t earlier_minute = -1;  // the minute before it, kept for a clock that moves back into it
  int earlier_used = 0;
  std::function<int64_t()> clock;  // empty: the machine's
};
