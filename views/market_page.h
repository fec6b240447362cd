#pragma once
// State of the Market page between frames and its window-free steps: the candle copy the chart
// draws, the fit request on a market change, and the order-book rows. Drawing is in
// views/ui/market_page.cpp and views/ui/order_book_panel.cpp.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "market/candle.h"
#include "views/market_feed.h"
#include "views/order_book.h"

struct AppState;

// Appends or replaces the still-open candle: appended when newer than the last copied candle
// (or the copy is empty), replaces the last one with the same open time, ignored when older.
void merge_live_candle(std::vector<Candle>& candles, const Candle& live, bool live_valid);

// "Cannot reach the exchange at <host> (<reason>); retrying" for the chart header.
std::string unreachable_notice(const MarketConnection& connection);

struct MarketPageState {
  BookMode order_book_mode = kBookBothSides;
  bool chart_fit_request = true;     // the chart fits its view once on the first frame
  std::vector<Candle> market_candles;
  int64_t market_seen_update = -1;   // update counter at the last copy
  std::string market_last_symbol;
  std::string market_last_interval;
  // Grouping steps picked while the symbol's steps were unknown: shown, never stored (see
  // current_grouping_step). They belong to the account they were picked under, whose grouping
  // map they may still go into: reach them through unstored_grouping_of.
  std::map<std::string, double> unstored_grouping;
  uint32_t unstored_page_block = 0;  // the AppState::page_block_serial they are held for

  // The held picks of the page block `serial` (AppState::page_block_serial). Those held under
  // another account's block are dropped first: they must neither show under this one nor be
  // stored into its grouping map once the steps are known.
  std::map<std::string, double>& unstored_grouping_of(uint32_t serial);

  // Copies the candles when the counter moved or a fit is pending, and raises the fit request
  // when the symbol or interval differs from the last frame's. Returns the price the chart
  // draws its line at (the last candle's close; `fallback_price` without candles).
  float refresh_candles(const MarketFeed& feed, const std::string& symbol, const std::string& interval,
                        float fallback_price);
};

class OrderBookPanel {
 public:
  int64_t book_version = 0;
  double grouping = 0;
  std::vector<BookRow> bid_rows;
  std::vector<BookRow> ask_rows;
  std::string symbol;
  int32_t price_decimals = 8;
  uint32_t loading_texture = 0;   // "loading.png" sprite strip, set at start-up; 0 = none
  int32_t loading_width = 0;
  // What the last render showed: rows per side, and whether it was waiting for data.
  int32_t shown_ask_rows = 0;
  int32_t shown_bid_rows = 0;
  bool shown_waiting = false;
  bool shown_best_ask_whole = false;  // the best ask's row lay wholly inside its part
  bool shown_unreachable = false;     // the "cannot reach the exchange" notice was shown

  // Draws the panel into the current layout cell.
  void render(const MarketFeed& feed, BookMode mode, double grouping_step);

  // The texts of a row as drawn: price (in `price_format`, trimmed), amount and total.
  struct RowText {
    char price[64];
    char amount[32];
    char total[32];
  };
  // Texts of the first `n` rows of each side, formatted again only when the rows or the price
  // format changed (formatting is most of what drawing the rows would otherwise cost).
  void refresh_texts(const char* price_format, size_t n);
  const std::vector<RowText>& bid_texts() const { return bid_texts_; }
  const std::vector<RowText>& ask_texts() const { return ask_texts_; }

  // Rebuilds the rows when the book version or the grouping step changed. True when rebuilt.
  bool refresh_rows(const MarketFeed& feed, double grouping_step);
  // Reads the symbol's price decimals when the chart symbol changed, and again each frame
  // until they are known (eight meanwhile).
  void refresh_symbol(const std::string& chart_symbol, const MarketFeed& feed);

 private:
  bool decimals_known_ = false;
  BidLevels bids_copy_;
  AskLevels asks_copy_;
  bool built_ = false;
  bool texts_stale_ = true;
  const char* texts_format_ = nullptr;
  std::vector<RowText> bid_texts_, ask_texts_;
};
