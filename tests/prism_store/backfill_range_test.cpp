// Where a back-fill asks a stored series from: the first period missing over the window the series
// is to hold whole, or its newest stored period when none is missing.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "prism/backfill_range.h"
#include "prism/prism_store.h"

namespace {

constexpr int64_t kLen = 5 * 60'000;
constexpr int64_t kNewest = 1797206400000;  // the end of the newest closed period

// Period ends kNewest - k * kLen for k in [from_back, to_back], oldest first, less those in `cut`.
std::vector<Candle> ends(int64_t from_back, int64_t to_back, std::set<int64_t> cut = {}) {
  std::vector<Candle> out;
  for (int64_t k = from_back; k >= to_back; --k)
    if (!cut.count(k)) out.push_back(Candle{kNewest - k * kLen, 1, 1, 1, 1, 1});
  return out;
}

TEST(BackfillFrom, Table) {
  const int64_t fresh_depth = kCandlesPerRequest - 2;  // periods back a fresh start's page reaches
  const int64_t kept = static_cast<int64_t>(kPrismSeriesCap) - 1;
  struct Case {
    const char* name;
    std::vector<Candle> stored;
    int64_t want;  // open time asked from; 0 = the exchange's newest page
  } cases[] = {
      {"nothing stored: the newest page", {}, 0},
      {"whole up to now, as deep as a fresh start: the newest asked again", ends(fresh_depth, 0), kNewest - kLen},
      {"whole, as deep, ending an hour ago: from its newest", ends(fresh_depth + 12, 12), kNewest - 13 * kLen},
      {"whole up to now and deeper than a fresh start", ends(kept, 0), kNewest - kLen},
      {"shallower than a fresh start (a chart's page): from a fresh start's depth", ends(298, 0),
       kNewest - (fresh_depth + 1) * kLen},
      {"a hole of three periods: from the period before it", ends(fresh_depth, 0, {40, 41, 42}),
       kNewest - 44 * kLen},
      {"a hole deeper than a fresh start's page, in what is kept", ends(kept, 0, {550}), kNewest - 552 * kLen},
      {"a deep series ending 30 periods short: from its newest", ends(kept, 30), kNewest - 31 * kLen},
      {"periods older than the store keeps, then a long hole: the whole kept window",
       [] {
         std::vector<Candle> old = ends(kept + 700, kept + 601);
         std::vector<Candle> recent = ends(fresh_depth, 0);
         old.insert(old.end(), recent.begin(), recent.end());
         return old;
       }(),
       kNewest - (kept + 1) * kLen},
      {"only periods older than the store keeps", ends(kept + 700, kept + 601), kNewest - (kept + 1) * kLen},
      {"a stored period not ended yet is no closed one", ends(fresh_depth, 1), kNewest - 2 * kLen},
  };
  cases[std::size(cases) - 1].stored.push_back(Candle{kNewest + kLen, 1, 1, 1, 1, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t got = backfill_from(c.stored, kLen, kNewest);
    EXPECT_EQ(got, c.want) << "asked from " << (kNewest - got) / kLen << " periods back, want "
                           << (kNewest - c.want) / kLen;
  }
}

}  // namespace
