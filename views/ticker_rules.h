#pragma once
// The ticker bar's rules, apart from drawing: how a changed watch list reaches the client, the
// reorder drop, which cards fit, what a removal selects, and the asset picker's rows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/market_types.h"

// How the application's watch list differs from the client's.
enum class WatchlistChange {
  None,        // equal element by element
  Reorder,     // same members, another order: the client takes the order, nothing is resubscribed
  Membership,  // a member came or went: the stream and PRISM must learn the new list
};
WatchlistChange compare_watchlists(const std::vector<std::string>& client, const std::vector<std::string>& app);

// A dragged card dropped on another. The payload must be exactly one index (8 bytes) inside the
// list and differ from the target; anything else changes nothing. True when the list changed.
bool apply_reorder_drop(std::vector<std::string>& list, const void* payload, size_t payload_size,
                        int64_t target_index);

// The card row: `room` is the width left for cards and arrows, `card_step` one card plus its gap.
struct CardLayout {
  bool arrows = false;     // not every card fits: the paging arrows are shown
  int32_t page_offset = 0; // first card shown (moved back so the row stays filled)
  int32_t visible = 0;     // cards shown
};
CardLayout layout_cards(int32_t count, int32_t page_offset, float room, float card_step, float arrows_width);

// After `removed_index` was taken out of `list` (already shorter): the entry now at that index,
// or the first entry when the removed one was the last. Empty when the list is empty.
std::string reselect_after_removal(const std::vector<std::string>& list, size_t removed_index);

// The picker's rows: a row is shown when its symbol contains the search text (upper-cased) and,
// with `current_only`, when the symbol is on the watch list.
bool picker_row_visible(const TickerInfo& row, const std::string& search, bool current_only,
                        const std::vector<std::string>& watchlist);

enum class PickerColumn { Asset = 0, Price = 1, Change = 2 };
// Strict weak ordering of the picker table by one column.
bool compare_picker_rows(const TickerInfo& a, const TickerInfo& b, PickerColumn column, bool ascending);
