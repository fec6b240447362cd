// The copies other threads take of the client's data, each under the lock of its group.
#include "exchange/binance_client.h"

// Symbol, interval and watchlist are copied in one hold of candle_mutex, so a reader never pairs
// one chart's symbol with another's interval.
ChartMarket BinanceClient::chart_market() const {
  std::lock_guard lock(candle_mutex);
  return {symbol, interval, watchlist};
}

std::string BinanceClient::chart_symbol() const {
  std::lock_guard lock(candle_mutex);
  return symbol;
}

// All three fields change under one hold, so chart_market never sees a half-set market.
void BinanceClient::set_chart_market(const ChartMarket& market) {
  std::lock_guard lock(candle_mutex);
  symbol = market.symbol;
  interval = market.interval;
  watchlist = market.watchlist;
}

void BinanceClient::set_watchlist(const std::vector<std::string>& list) {
  std::lock_guard lock(candle_mutex);
  watchlist = list;
}

// The history, the live candle and its flag are taken together, so the flag always belongs to the
// copied live candle.
void BinanceClient::copy_candles(std::vector<Candle>& out, Candle& live, bool& valid) const {
  std::lock_guard lock(candle_mutex);
  out = candles;
  live = live_candle;
  valid = live_valid;
}

int64_t BinanceClient::book_version() const {
  std::lock_guard lock(book_mutex);
  return last_update_id;
}

// The levels and their update id come from one hold of book_mutex; book_version reads the same id
// alone, without copying the maps.
void BinanceClient::copy_book(std::map<double, double, std::greater<double>>& bid_levels,
                              std::map<double, double>& ask_levels, int64_t& version) const {
  std::lock_guard lock(book_mutex);
  bid_levels = bids;
  ask_levels = asks;
  version = last_update_id;
}

std::map<std::string, TickerQuote> BinanceClient::ticker_quotes() const {
  std::lock_guard lock(ticker_mutex);
  return ticker_map;
}

// The quote is returned by value, so the caller keeps it after the lock is gone; an unknown symbol
// gives nullopt.
std::optional<TickerQuote> BinanceClient::ticker_quote(const std::string& sym) const {
  std::lock_guard lock(ticker_mutex);
  auto it = ticker_map.find(sym);
  if (it == ticker_map.end()) return std::nullopt;
  return it->second;
}

// A missing quote or a price of 0 or below falls to chart_price, which gives 0.0 for a symbol
// other than the chart's, so 0.0 means no price is known.
double BinanceClient::live_price(const std::string& sym) const {
  std::optional<TickerQuote> quote = ticker_quote(sym);
  if (quote && quote->price > 0) return static_cast<double>(quote->price);
  return chart_price(sym);
}

double BinanceClient::chart_price(const std::string& sym) const {
  // One hold for the symbol and its price: a switch between two reads would give the new symbol's.
  std::lock_guard lock(candle_mutex);
  return symbol == sym ? static_cast<double>(current_price.load()) : 0.0;
}

// An index at or past orders.size() is skipped rather than read, so the result can be shorter than
// the index entry.
std::vector<Order> BinanceClient::orders_of(const std::string& sym) const {
  std::lock_guard lock(account_mutex);
  std::vector<Order> out;
  auto it = order_index.find(sym);
  if (it == order_index.end()) return out;
  out.reserve(it->second.size());
  for (size_t i : it->second)
    if (i < orders.size()) out.push_back(orders[i]);
  return out;
}

std::vector<Order> BinanceClient::order_list() const {
  std::lock_guard lock(account_mutex);
  return orders;
}

AccountFunds BinanceClient::funds() const {
  std::lock_guard lock(account_mutex);
  return {usdt, balances};
}

// The first order with a matching id gives its strategy; no match gives an empty string.
std::string BinanceClient::order_strategy(int64_t order_id) const {
  std::lock_guard lock(account_mutex);
  for (const Order& o : orders)
    if (o.order_id == order_id) return o.strategy_name;
  return {};
}

std::string BinanceClient::active_account() const {
  std::lock_guard lock(account_mutex);
  return account_name;
}

bool BinanceClient::is_local_simulation() const {
  std::lock_guard lock(account_mutex);
  return local_simulation;
}
