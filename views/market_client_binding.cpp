/*
 * Binds the Market page and the market switches to one exchange client: each factory captures a
 * pointer to the client in lambdas that forward to its accessors, so a returned MarketFeed or
 * MarketSwitchTarget must not outlive the client. Both factories share market_reader. The two
 * operations at the end build a fresh target and account writer on each call, then hand off to the
 * window-free change_interval and on_symbol_change. The account writer reads the whole accounts
 * file, changes one field of one entry and writes the list back.
 */
#include "views/market_client_binding.h"

#include <optional>

#include "exchange/binance_client.h"
#include "shell/accounts.h"
#include "shell/app_state.h"

namespace {

// The client's chart symbol and interval, read together under its candle lock.
std::function<void(std::string&, std::string&)> market_reader(BinanceClient* c) {
  // Both strings come from one chart_market copy, so symbol and interval always belong to the same
  // read; moving them out spares a second copy.
  return [c](std::string& symbol, std::string& interval) {
    ChartMarket market = c->chart_market();
    symbol = std::move(market.symbol);
    interval = std::move(market.interval);
  };
}

}  // namespace

MarketFeed market_feed_for(BinanceClient& client) {
  BinanceClient* c = &client;
  MarketFeed feed;
  feed.market = market_reader(c);
  feed.current_price = [c] { return c->current_price.load(); };
  feed.change_percent = [c](const std::string& symbol) {
    std::optional<TickerQuote> quote = c->ticker_quote(symbol);
    // A symbol with no ticker quote shows a change of 0.
    return quote ? static_cast<double>(quote->change_pct) : 0.0;
  };
  feed.update_counter = [c] { return c->update_counter.load(); };
  feed.copy_candles = [c](std::vector<Candle>& candles, Candle& live, bool& live_valid) {
    c->copy_candles(candles, live, live_valid);
  };
  feed.trade_overlay = [c](int64_t selected_order_id) {
    // The overlay is built inside with_account from the account's orders and returned by value, so
    // the page never holds the account data itself.
    return c->with_account([&](const AccountView& a) { return build_trade_overlay(a.orders, selected_order_id); });
  };
  feed.book_version = [c] { return c->book_version(); };
  feed.copy_book = [c](BidLevels& bids, AskLevels& asks, int64_t& version) { c->copy_book(bids, asks, version); };
  feed.price_steps = [c](const std::string& symbol) {
    if (std::optional<std::vector<double>> steps = c->price_steps_if_known(symbol)) return GroupingSteps(*steps);
    // Until the symbol's filters are known, the steps come from a default-constructed SymbolInfo's
    // tick size and are marked not known, so the page draws them but never stores them as the
    // symbol's grouping.
    return GroupingSteps(grouping_steps(SymbolInfo{}.tick_size), false);
  };
  feed.price_decimals = [c](const std::string& symbol) -> std::optional<int32_t> {
    if (std::optional<SymbolInfo> info = c->symbol_info_if_known(symbol)) return info->price_decimals;
    return std::nullopt;
  };
  feed.load_older = [c](unsigned count) { return c->request_older(count); };
  feed.loading_older = [c] { return c->loading_older(); };
  feed.network_notice = [c] { return c->network_notice(); };
  feed.connection = [c] {
    const BinanceClient::ConnectionState state = c->connection_state();
    // A disconnected state with an empty reason still counts as reachable; only a disconnect with
    // a reason shows the notice.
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
    // An out-of-range index, including -1, returns before saving, so the file is not rewritten.
    if (index < 0 || index >= static_cast<int32_t>(accounts.size())) return;
    (field == MarketField::Symbol ? accounts[index].symbol : accounts[index].interval) = value;
    save_accounts_file(accounts);
  };
}

void change_interval(const std::string& interval, AppState& state, BinanceClient& client, MarketSwitch& sw) {
  // The job copies the target, so its lambdas keep the client pointer after this call returns.
  change_interval(interval, state, market_switch_target_for(client), account_market_writer(), sw);
}

void on_symbol_change(const std::string& symbol, AppState& state, BinanceClient& client, MarketSwitch& sw,
                      bool& chart_fit_request) {
  on_symbol_change(symbol, state, chart_fit_request, market_switch_target_for(client), account_market_writer(), sw);
}
