// The ticker bar's rules without a window: watch-list hand-over, reorder drops, card paging,
// reselection after a removal, and the picker's filter and sort order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "views/ticker_rules.h"

namespace {

using List = std::vector<std::string>;
const List kFour = {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT"};

TEST(WatchlistHandOver, ClassifiesTheDifference) {
  struct Case {
    const char* name;
    List client, app;
    WatchlistChange expected;
  } cases[] = {
      {"equal", kFour, kFour, WatchlistChange::None},
      {"pure reorder", kFour, {"ETHUSDT", "BNBUSDT", "BTCUSDT", "SOLUSDT"}, WatchlistChange::Reorder},
      {"addition", kFour, {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT", "XRPUSDT"}, WatchlistChange::Membership},
      {"removal", kFour, {"BTCUSDT", "ETHUSDT", "BNBUSDT"}, WatchlistChange::Membership},
      {"same length, another member", kFour, {"BTCUSDT", "ETHUSDT", "BNBUSDT", "XRPUSDT"},
       WatchlistChange::Membership},
      {"duplicate hides a missing member", {"BTCUSDT", "ETHUSDT"}, {"BTCUSDT", "BTCUSDT"},
       WatchlistChange::Reorder},
      {"both empty", {}, {}, WatchlistChange::None},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_watchlists(c.client, c.app), c.expected) << c.name;
}

TEST(ReorderDrop, MovesOnlyForAGoodPayload) {
  const int64_t zero = 0, two = 2, past = 4, negative = -1;
  const int32_t short_index = 0;
  struct Case {
    const char* name;
    const void* payload;
    size_t size;
    int64_t target;
    List expected;
  } cases[] = {
      {"first onto third", &zero, 8, 2, {"ETHUSDT", "BNBUSDT", "BTCUSDT", "SOLUSDT"}},
      {"third onto first", &two, 8, 0, {"BNBUSDT", "BTCUSDT", "ETHUSDT", "SOLUSDT"}},
      {"onto itself", &two, 8, 2, kFour},
      {"index past the end", &past, 8, 1, kFour},
      {"negative index", &negative, 8, 1, kFour},
      {"4-byte payload", &short_index, 4, 1, kFour},
      {"no payload", nullptr, 8, 1, kFour},
      {"target past the end", &zero, 8, 4, kFour},
  };
  for (const Case& c : cases) {
    List list = kFour;
    const bool changed = apply_reorder_drop(list, c.payload, c.size, c.target);
    EXPECT_EQ(list, c.expected) << c.name;
    EXPECT_EQ(changed, list != kFour) << c.name;
  }
}

TEST(CardLayout, ArrowsVisibleCardsAndOffset) {
  const float step = 136, arrows = 52;
  struct Case {
    const char* name;
    int32_t count, offset;
    float room;
    CardLayout expected;
  } cases[] = {
      {"all fit", 4, 0, 1000, {false, 0, 4}},
      {"exactly fit", 4, 0, 544, {false, 0, 4}},
      {"twelve on a narrow window", 12, 0, 700, {true, 0, 4}},
      {"scrolled to the end", 12, 8, 700, {true, 8, 4}},
      {"widened after scrolling: row stays filled", 12, 8, 1400, {true, 3, 9}},
      {"offset past the end after removals", 3, 7, 1000, {false, 0, 3}},
      {"no room", 4, 0, 10, {true, 0, 0}},
      {"empty list", 0, 3, 1000, {false, 0, 0}},
  };
  for (const Case& c : cases) {
    const CardLayout got = layout_cards(c.count, c.offset, c.room, step, arrows);
    EXPECT_EQ(got.arrows, c.expected.arrows) << c.name;
    EXPECT_EQ(got.page_offset, c.expected.page_offset) << c.name;
    EXPECT_EQ(got.visible, c.expected.visible) << c.name;
  }
}

TEST(RemovalReselection, TakesTheNextEntryAndWraps) {
  const List after = {"BTCUSDT", "ETHUSDT", "BNBUSDT"};  // SOLUSDT (index 3) removed
  EXPECT_EQ(reselect_after_removal(after, 3), "BTCUSDT");
  EXPECT_EQ(reselect_after_removal(after, 1), "ETHUSDT");
  EXPECT_EQ(reselect_after_removal(after, 0), "BTCUSDT");
  EXPECT_EQ(reselect_after_removal({}, 0), "");
}

TEST(PickerRows, SearchIsUpperCasedAndFilterKeepsWatched) {
  const TickerInfo eth{"ETHUSDT", 3000, 1}, xrp{"XRPUSDT", 0.5f, -2};
  struct Case {
    const char* name;
    TickerInfo row;
    const char* search;
    bool current_only;
    bool visible;
  } cases[] = {
      {"empty search shows all", xrp, "", false, true},
      {"lower-case search", eth, "eth", false, true},
      {"search misses", xrp, "eth", false, false},
      {"CURRENT keeps watched", eth, "", true, true},
      {"CURRENT hides others", xrp, "", true, false},
      {"middle of the symbol", eth, "hus", false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(picker_row_visible(c.row, c.search, c.current_only, kFour), c.visible) << c.name;
}

TEST(PickerSort, StrictWeakOrderingWithManyTies) {
  std::vector<TickerInfo> rows;
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i)
    rows.push_back({"S" + std::to_string(rng() % 50) + "USDT", static_cast<float>(rng() % 5),
                    static_cast<float>(static_cast<int>(rng() % 3) - 1)});
  for (PickerColumn column : {PickerColumn::Asset, PickerColumn::Price, PickerColumn::Change}) {
    for (bool ascending : {true, false}) {
      auto less = [&](const TickerInfo& a, const TickerInfo& b) { return compare_picker_rows(a, b, column, ascending); };
      for (size_t i = 0; i < 200; ++i) {
        EXPECT_FALSE(less(rows[i], rows[i]));
        if (less(rows[i], rows[i + 1])) {
          EXPECT_FALSE(less(rows[i + 1], rows[i]));
        }
      }
      std::vector<TickerInfo> sorted = rows;
      std::sort(sorted.begin(), sorted.end(), less);
      EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), less));
    }
  }
  const TickerInfo small{"AUSDT", 1, -5}, big{"BUSDT", 2, 5};
  EXPECT_TRUE(compare_picker_rows(big, small, PickerColumn::Change, false));  // descending: larger first
  EXPECT_TRUE(compare_picker_rows(small, big, PickerColumn::Price, true));
}

}  // namespace
