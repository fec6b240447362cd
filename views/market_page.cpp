/*
 * Keeps the Market page's per-frame copies current without redoing work. Candles are copied only
 * when the feed's update counter moves or a fit is pending. Book rows are rebuilt only when the
 * book version or grouping step changes. Row texts are formatted again only after a rebuild, a
 * format change or a change in the row count. refresh_rows marks the texts stale, so refresh_texts
 * must run after it for new rows to show. Each feed member is checked before it is called, so a
 * partly filled feed works.
 */
#include "views/market_page.h"

#include <algorithm>
#include <cstring>

#include "shell/format.h"

std::string unreachable_notice(const MarketConnection& connection) {
  std::string text = "Cannot reach the exchange";
  if (!connection.host.empty()) text += " at " + connection.host;
  if (!connection.reason.empty()) text += " (" + connection.reason + ")";
  return text + "; retrying";
}

void merge_live_candle(std::vector<Candle>& candles, const Candle& live, bool live_valid) {
  if (!live_valid) return;
  // With live time T and last copied time L: T > L appends, T == L overwrites the last candle, and
  // T < L drops the live candle. This keeps the copy ordered oldest first.
  if (candles.empty() || candles.back().time < live.time)
    candles.push_back(live);
  else if (candles.back().time == live.time)
    candles.back() = live;
}

float MarketPageState::refresh_candles(const MarketFeed& feed, const std::string& symbol,
                                       const std::string& interval, float fallback_price) {
  // Without a counter the value is 0, which differs from the initial -1, so the first frame still
  // copies.
  const int64_t counter = feed.update_counter ? static_cast<int64_t>(feed.update_counter()) : 0;
  if (counter != market_seen_update || chart_fit_request) {
    Candle live;
    bool live_valid = false;
    // Cleared first, so a feed without copy_candles leaves an empty list rather than stale
    // candles.
    market_candles.clear();
    if (feed.copy_candles) feed.copy_candles(market_candles, live, live_valid);
    merge_live_candle(market_candles, live, live_valid);
    market_seen_update = counter;
  }
  if (symbol != market_last_symbol || interval != market_last_interval) {
    market_last_symbol = symbol;
    market_last_interval = interval;
    // While this request stays set, later calls copy again even if the counter has not moved.
    chart_fit_request = true;
  }
  return market_candles.empty() ? fallback_price : static_cast<float>(market_candles.back().close);
}

std::map<std::string, double>& MarketPageState::unstored_grouping_of(uint32_t serial) {
  // A different page block serial drops every held pick first, so picks made under one account
  // never reach another.
  if (serial != unstored_page_block) {
    unstored_grouping.clear();
    unstored_page_block = serial;
  }
  return unstored_grouping;
}

bool OrderBookPanel::refresh_rows(const MarketFeed& feed, double grouping_step) {
  const int64_t version = feed.book_version ? feed.book_version() : 0;
  // built_ starts false, so the first call builds rows even when the version and step equal the
  // defaults.
  if (built_ && version == book_version && grouping_step == grouping) return false;
  grouping = grouping_step;
  built_ = true;
  bid_rows.clear();
  ask_rows.clear();
  int64_t copied_version = version;
  // The copies are kept from one rebuild to the next: assigning the client's maps into them
  // reuses their nodes instead of allocating a thousand new ones.
  if (feed.copy_book) {
    feed.copy_book(bids_copy_, asks_copy_, copied_version);
  } else {
    bids_copy_.clear();
    asks_copy_.clear();
  }
  // Stores the version copy_book reported, which may differ from the one read before the copy, so
  // later checks compare against the data actually grouped.
  book_version = copied_version;
  // Rows are built from the copy, outside the client's lock.
  group_bids(bids_copy_, grouping_step, bid_rows);
  group_asks(asks_copy_, grouping_step, ask_rows);
  texts_stale_ = true;
  return true;
}

void OrderBookPanel::refresh_texts(const char* price_format, size_t n) {
  // Formats are compared by content. Only the pointer is kept, so the string must stay valid until
  // the next call.
  const bool same_format = texts_format_ && std::strcmp(texts_format_, price_format) == 0;
  // A new row count also reformats: with 30 bid rows, n going from 10 to 20 changes the wanted
  // size from 10 to 20.
  if (!texts_stale_ && same_format && bid_texts_.size() == std::min(n, bid_rows.size()) &&
      ask_texts_.size() == std::min(n, ask_rows.size()))
    return;
  texts_stale_ = false;
  texts_format_ = price_format;
  auto fill = [&](const std::vector<BookRow>& rows, std::vector<RowText>& texts) {
    texts.resize(std::min(n, rows.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
      // Going through "%s" cuts each text to its fixed buffer.
      std::snprintf(texts[i].price, sizeof texts[i].price, "%s", format_trimmed(rows[i].price, price_format));
      std::snprintf(texts[i].amount, sizeof texts[i].amount, "%s", format_compact(rows[i].amount));
      std::snprintf(texts[i].total, sizeof texts[i].total, "%s", format_compact(rows[i].total));
    }
  };
  fill(bid_rows, bid_texts_);
  fill(ask_rows, ask_texts_);
}

void OrderBookPanel::refresh_symbol(const std::string& chart_symbol, const MarketFeed& feed) {
  // While the decimals are unknown this check fails each frame, so the feed is asked again.
  if (chart_symbol == symbol && decimals_known_) return;
  symbol = chart_symbol;
  // A feed without price_decimals yields 8 as a known value, which stops the asking.
  const std::optional<int32_t> decimals = feed.price_decimals ? feed.price_decimals(chart_symbol) : 8;
  price_decimals = decimals.value_or(8);
  decimals_known_ = decimals.has_value();
}
