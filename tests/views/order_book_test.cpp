// Order-book rows: grouping, price formats, the grouping step shown, modes, and when rows rebuild.
#include <gtest/gtest.h>

#include <cmath>

#include "shell/format.h"
#include "views/market_page.h"
#include "views/order_book.h"

namespace {

TEST(OrderBookGrouping, BidsFloorAndAsksCeilToTheStep) {
  std::vector<BookRow> rows;
  group_bids(BidLevels{{109.99, 2}, {100.5, 1}, {99.9, 4}}, 10, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].price, 100);
  EXPECT_DOUBLE_EQ(rows[0].amount, 3);
  EXPECT_DOUBLE_EQ(rows[0].total, 109.99 * 2 + 100.5);
  EXPECT_DOUBLE_EQ(rows[1].price, 90);

  group_asks(AskLevels{{100.5, 1}, {110, 2}, {110.01, 1}}, 10, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].price, 110);   // 110 exactly stays 110
  EXPECT_DOUBLE_EQ(rows[0].amount, 3);
  EXPECT_DOUBLE_EQ(rows[1].price, 120);
}

TEST(OrderBookGrouping, NoStepKeepsOneRowPerLevelInBookOrder) {
  std::vector<BookRow> rows;
  group_bids(BidLevels{{1.5, 2}, {2.5, 1}}, 0, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].price, 2.5);
  EXPECT_DOUBLE_EQ(rows[0].total, 2.5);
  group_asks(AskLevels{{2.5, 1}, {1.5, 2}}, -1, rows);
  EXPECT_DOUBLE_EQ(rows[0].price, 1.5);
  EXPECT_DOUBLE_EQ(rows[0].total, 3.0);
}

TEST(OrderBookFormat, PriceFormatByDecimalsAndGrouping) {
  struct Case {
    int decimals;
    double grouping;
    const char* format;
  };
  const Case cases[] = {{8, 0, "%.6f"},     {8, 1, "%.0f"},    {8, 10, "%.0f"}, {8, 0.01, "%.6f"},
                        {8, 0.001, "%.6f"}, {8, 1e-4, "%.8f"}, {2, 0, "%.2f"},  {2, 0.01, "%.2f"},
                        {2, 1, "%.0f"},     {3, -1, "%.6f"}};
  for (const Case& c : cases)
    EXPECT_STREQ(book_price_format(c.decimals, c.grouping), c.format) << c.decimals << " " << c.grouping;
  // Decimals 2, grouping 0.01: 100.50 shows as 100.5.
  EXPECT_STREQ(format_trimmed(100.5, book_price_format(2, 0.01)), "100.5");
  EXPECT_STREQ(format_compact(1500000), "1.50M");
}

TEST(OrderBookFormat, GroupingStepShownInTheHeader) {
  struct Case {
    double stored;   // < 0: symbol absent from the map
    std::vector<double> steps;
    double shown;
    double stored_after;  // < 0: still absent
    bool known = true;    // false: the defaults, while the symbol's filters are fetched
    double picked = -1;   // a step picked while the steps were unknown; < 0: none
  };
  const std::vector<double> defaults = {1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2};
  const std::vector<double> cent = {0.01, 0.1, 1, 10, 100, 1000, 10000};
  const Case cases[] = {
      {-1, {0.01, 0.1, 1}, 0.01, 0.01},   // new symbol: first step written and shown
      {0, {0.01, 0.1, 1}, 0.01, 0.01},
      {5.5, {1, 10, 100}, 1, 5.5},        // equally near 1 and 10: the first wins
      {7, {1, 10, 100}, 10, 7},
      {0.5, {}, 0.5, 0.5},                // no steps: the stored value itself
      {-1, {}, 0, 0},                     // absent and no steps: added as 0 (ungrouped)
      {-1, defaults, 1e-8, -1, false},    // defaults are shown, never written
      {0, defaults, 1e-8, 0, false},
      {10, defaults, 1e-2, 10, false},    // the user's step waits for the real steps
      // A pick among the defaults is shown while they stand, and never written.
      {-1, defaults, 1e-6, -1, false, 1e-6},
      {10, defaults, 1e-4, 10, false, 1e-4},
      // The real steps arrive: a pick that is one of them stays and is stored (equal up to the
      // last bits of how each list was computed), any other gives way to the stored step.
      {10, cent, 0.01, 0.01, true, std::nextafter(0.01, 1.0)},
      {-1, cent, 0.01, 0.01, true, 1e-6},
      {10, cent, 10, 10, true, 1e-6},
  };
  for (const Case& c : cases) {
    std::map<std::string, double> grouping, unstored;
    if (c.stored >= 0) grouping["BTCUSDT"] = c.stored;
    if (c.picked >= 0) {
      EXPECT_FALSE(pick_grouping_step(grouping, unstored, "BTCUSDT", c.picked, false)) << c.stored;
    }
    EXPECT_DOUBLE_EQ(current_grouping_step(grouping, unstored, "BTCUSDT", c.steps, c.known), c.shown)
        << c.stored << " picked " << c.picked;
    ASSERT_EQ(grouping.count("BTCUSDT"), c.stored_after < 0 ? 0u : 1u) << c.stored << " picked " << c.picked;
    if (c.stored_after >= 0) {
      EXPECT_DOUBLE_EQ(grouping["BTCUSDT"], c.stored_after) << c.stored << " picked " << c.picked;
    }
    EXPECT_EQ(unstored.empty(), c.known || c.picked < 0) << "a pick is held only while the steps are unknown";
  }
  // With the steps known, a pick is stored at once.
  std::map<std::string, double> grouping, unstored = {{"BTCUSDT", 1e-6}};
  EXPECT_TRUE(pick_grouping_step(grouping, unstored, "BTCUSDT", 10, true));
  EXPECT_DOUBLE_EQ(grouping["BTCUSDT"], 10);
  EXPECT_TRUE(unstored.empty());
}

TEST(OrderBookModes, WhatEachModeShows) {
  const BookModeLayout both = book_mode_layout(kBookBothSides), asks = book_mode_layout(kBookAsksOnly),
                       bids = book_mode_layout(kBookBidsOnly), other = book_mode_layout(static_cast<BookMode>(7));
  EXPECT_TRUE(both.asks && both.mid && both.bids);
  EXPECT_EQ(both.row_limit, 15);
  EXPECT_TRUE(asks.asks && !asks.mid && !asks.bids);
  EXPECT_EQ(asks.row_limit, 35);
  EXPECT_TRUE(!bids.asks && !bids.mid && bids.bids);
  EXPECT_FALSE(other.asks || other.mid || other.bids);

  const std::vector<BookRow> b{{100, 1, 100}}, a{{101, 1, 101}};
  EXPECT_EQ(mid_price_trend(100, b, a), 1);
  EXPECT_EQ(mid_price_trend(99.5, b, a), -1);
  EXPECT_EQ(mid_price_trend(99.5, {}, a), 0);
  EXPECT_DOUBLE_EQ(largest_amount({{1, 3, 0}, {2, 5, 0}, {3, 9, 0}}, 2), 5);
}

TEST(OrderBookPanel, RowsRebuildOnlyOnANewVersionOrStep) {
  int64_t version = 7;
  int copies = 0;
  MarketFeed feed;
  feed.book_version = [&] { return version; };
  feed.copy_book = [&](BidLevels& b, AskLevels& a, int64_t& v) {
    ++copies;
    b = {{100.5, 1}, {109.99, 1}};
    a = {{111, 2}};
    v = version;
  };
  OrderBookPanel panel;
  EXPECT_TRUE(panel.refresh_rows(feed, 0));
  EXPECT_EQ(panel.bid_rows.size(), 2u);
  EXPECT_FALSE(panel.refresh_rows(feed, 0));
  EXPECT_TRUE(panel.refresh_rows(feed, 10));
  EXPECT_EQ(panel.bid_rows.size(), 1u);
  version = 8;
  EXPECT_TRUE(panel.refresh_rows(feed, 10));
  EXPECT_EQ(copies, 3);
  EXPECT_EQ(panel.book_version, 8);
}

TEST(OrderBookPanel, RowTextsFollowTheRowsAndThePriceFormat) {
  int64_t version = 1;
  BidLevels bids = {{100.5, 0.25}, {99.75, 1500}};
  MarketFeed feed;
  feed.book_version = [&] { return version; };
  feed.copy_book = [&](BidLevels& b, AskLevels& a, int64_t& v) {
    b = bids;
    a = {{101.125, 2}};
    v = version;
  };
  OrderBookPanel panel;
  panel.refresh_rows(feed, 0);
  panel.refresh_texts("%.2f", 15);
  ASSERT_EQ(panel.bid_texts().size(), 2u);
  EXPECT_STREQ(panel.bid_texts()[0].price, "100.5");
  EXPECT_STREQ(panel.bid_texts()[0].amount, "0.2500");
  EXPECT_STREQ(panel.bid_texts()[1].total, "149.62K");
  EXPECT_STREQ(panel.ask_texts()[0].price, "101.12");
  panel.refresh_texts("%.6f", 15);
  EXPECT_STREQ(panel.ask_texts()[0].price, "101.125");
  bids = {{98, 3}};
  ++version;
  panel.refresh_rows(feed, 0);
  panel.refresh_texts("%.6f", 15);
  ASSERT_EQ(panel.bid_texts().size(), 1u);
  EXPECT_STREQ(panel.bid_texts()[0].price, "98");
  panel.refresh_texts("%.6f", 1);   // only as many as are shown
  EXPECT_EQ(panel.ask_texts().size(), 1u);
}

TEST(MarketPage, LiveCandleMerge) {
  const Candle a{1000, 1, 2, 0.5, 1.5, 3}, b{2000, 2, 3, 1, 2.5, 4};
  struct Case {
    std::vector<Candle> before;
    Candle live;
    bool valid;
    size_t size;
    double last_close;
  };
  const Case cases[] = {
      {{}, b, true, 1, 2.5},
      {{a}, b, true, 2, 2.5},                          // newer: appended
      {{a, b}, Candle{2000, 2, 4, 1, 3.5, 9}, true, 2, 3.5},  // same open time: replaces
      {{a, b}, a, true, 2, 2.5},                       // older: ignored
      {{a}, b, false, 1, 1.5},                         // not valid: ignored
  };
  for (const Case& c : cases) {
    auto candles = c.before;
    merge_live_candle(candles, c.live, c.valid);
    ASSERT_EQ(candles.size(), c.size);
    EXPECT_DOUBLE_EQ(candles.back().close, c.last_close);
  }
}

TEST(MarketPage, CopiesCandlesWhenTheCounterMovesAndFitsOnAMarketChange) {
  uint32_t counter = 0;
  int copies = 0;
  MarketFeed feed;
  feed.update_counter = [&] { return counter; };
  feed.copy_candles = [&](std::vector<Candle>& out, Candle& live, bool& valid) {
    ++copies;
    out = {{1000, 1, 2, 0.5, 1.5, 3}};
    live = {2000, 2, 3, 1, 2.5, 4};
    valid = true;
  };
  MarketPageState page;
  EXPECT_FLOAT_EQ(page.refresh_candles(feed, "BTCUSDT", "15m", 9), 2.5f);
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(page.market_candles.size(), 2u);
  EXPECT_TRUE(page.chart_fit_request);
  page.chart_fit_request = false;   // the chart consumed it
  page.refresh_candles(feed, "BTCUSDT", "15m", 9);
  EXPECT_EQ(copies, 1) << "same counter: no copy";
  counter = 1;
  page.refresh_candles(feed, "BTCUSDT", "15m", 9);
  EXPECT_EQ(copies, 2);
  EXPECT_FALSE(page.chart_fit_request);
  page.refresh_candles(feed, "BTCUSDT", "1h", 9);
  EXPECT_TRUE(page.chart_fit_request);

  MarketPageState empty;
  MarketFeed none;
  EXPECT_FLOAT_EQ(empty.refresh_candles(none, "BTCUSDT", "15m", 9), 9.0f) << "no candles: the client's price";
}

}  // namespace
