#include "views/market_client_binding.h"

#include <mutex>

#include "exchange/binance_client.h"
#include "shell/accounts.h"
#include "shell/app_state.h"
#include "views/market_page.h"

namespace {

// The client's chart symbol and interval, read together under its candle lock.
std::function<void(std::string&, std::string&)> market_reader(BinanceClient* c) {
  return [c](std::string& symbol, std::string& interval) {
    std::lock_guard<std::mutex> lock(c->candle_mutex);
    symbol = c->symbol;
    interval = c->interval;
  };
}

}  // namespace

MarketFeed market_feed_for(BinanceClient& client) {
  BinanceClient* c = &client;
  MarketFeed feed;
  feed.market = market_reader(c);
  feed.current_price = [c] { return c->current_price.load(); };
  feed.change_percent = [c](const std::string& symbol) {
    std::lock_guard<std::mutex> lock(c->ticker_mutex);
    auto it = c->ticker_map.find(symbol);
    return it == c->ticker_map.end() ? 0.0 : static_cast<double>(it->second.change_pct);
  };
  feed.update_counter = [c] { return c->update_counter.load(); };
  feed.copy_candles = [c](std::vector<Candle>& candles, Candle& live, bool& live_valid) {
    std::lock_guard<std::mutex> lock(c->candle_mutex);
    candles = c->candles;
    live = c->live_candle;
    live_valid = c->live_valid;
  };
  feed.trade_overlay = [c](int64_t selected_order_id) {
    std::lock_guard<std::recursive_mutex> lock(c->account_mutex);
    return build_trade_overlay(c->orders, selected_order_id);
  };
  feed.book_version = [c] {
    std::lock_guard<std::mutex> lock(c->book_mutex);
    return c->last_update_id;
  };
  feed.copy_book = [c](BidLevels& bids, AskLevels& asks, int64_t& version) {
    std::lock_guard<std::mutex> lock(c->book_mutex);
    bids = c->bids;
    asks = c->asks;
    version = c->last_update_id;
  };
  feed.price_steps = [c](const std::string& symbol) { return c->price_steps(symbol); };
  feed.price_decimals = [c](const std::string& symbol) { return c->symbol_info(symbol).price_decimals; };
  feed.load_older = [c](unsigned count) { return c->load_older(count); };
  feed.connection = [c] {
    const BinanceClient::ConnectionState state = c->connection_state();
    return MarketConnection{!state.connected && !state.reason.empty(), state.host, state.reason};
  };
  return feed;
}

MarketSwitchTarget market_switch_target_for(BinanceClient& client) {
  BinanceClient* c = &client;
  MarketSwitchTarget target;
  target.market = market_reader(c);
  target.sync_history = [c](const std::string& symbol, const std::string& interval) {
    c->sync_history(symbol, interval);
  };
  return target;
}

AccountMarketWriter account_market_writer() {
  return [](int32_t index, MarketField field, const std::string& value) {
    std::vector<Account> accounts = load_accounts_file();
    if (index < 0 || index >= static_cast<int32_t>(accounts.size())) return;
    (field == MarketField::Symbol ? accounts[index].symbol : accounts[index].interval) = value;
    save_accounts_file(accounts);
  };
}

void change_interval(const std::string& interval, AppState& state, BinanceClient& client) {
  change_interval(interval, state, market_switch_target_for(client), account_market_writer());
}

void on_symbol_change(const std::string& symbol, AppState& state, BinanceClient& client) {
  on_symbol_change(symbol, state, market_page.chart_fit_request, market_switch_target_for(client),
                   account_market_writer());
}
