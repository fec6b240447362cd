#include "prism/backfill_range.h"

#include <algorithm>

#include "prism/prism_store.h"

int64_t backfill_from(const std::vector<Candle>& stored, int64_t length, int64_t newest_end) {
  if (stored.empty() || length <= 0) return 0;
  // A fresh start's page holds the newest closed periods but one of a request (its newest row is
  // still open); the store keeps the newest kPrismSeriesCap.
  const int64_t fresh_from = newest_end - (kCandlesPerRequest - 2) * length;
  const int64_t kept_from = newest_end - static_cast<int64_t>(kPrismSeriesCap - 1) * length;
  const int64_t whole_from = std::min(fresh_from, std::max(stored.front().time, kept_from));
  auto it = std::lower_bound(stored.begin(), stored.end(), whole_from,
                             [](const Candle& c, int64_t t) { return c.time < t; });
  int64_t missing = whole_from;  // the end of the first period not found yet
  for (; it != stored.end() && it->time == missing && missing <= newest_end; ++it) missing += length;
  // The period before the first missing one is asked again when it is stored: the answer then
  // overlaps what is kept.
  return missing > whole_from ? missing - 2 * length : missing - length;
}
