#pragma once
// Where a back-fill of one stored series starts asking the exchange for candles.
#include <cstdint>
#include <vector>

#include "market/candle.h"

// The open time to ask a series from, given its stored candles (period ends, oldest first), the
// period's length and the end of the newest closed period; 0 asks for the exchange's newest page.
// The series is to hold every period, without a hole, from as far back as a fresh start's page
// reaches (or from its oldest stored period, when that is further back and still kept) up to the
// newest closed one: the answer is the first period missing there, or the newest stored one (asked
// again) when none is missing. Stored periods older than the store keeps by then count as missing
// after them, so the window asked for is filled whole and the store's cap drops them.
int64_t backfill_from(const std::vector<Candle>& stored, int64_t length, int64_t newest_end);
