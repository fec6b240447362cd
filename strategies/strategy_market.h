#pragma once
// What the strategy runner and the order handler need from the exchange client, as callbacks
// (the shell binds them to the client; tests bind them to fakes).
#include "strategies/lua_engine.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One order of the client's per-symbol order index, as the runner reads it.
struct MarketOrderView {
  int64_t id = 0;
  std::string side;
  std::string strategy_name;
  double price = 0.0;
  double amount = 0.0;
  bool filled = false;
  bool handled = false;
};

struct StrategyMarket {
  // Copies the client's tickers once before each tick.
  std::function<void()> snapshot_prices;
  // The tick price of a symbol: its snapshot entry, else the client's current price when it is
  // the chart symbol; <= 0 when there is none.
  std::function<double(const std::string& symbol)> price_of;
  // The symbol's orders in index order, copied under the client's account lock.
  std::function<std::vector<MarketOrderView>(const std::string& symbol)> orders_of;
};

// The client operations behind a script's order.
struct OrderDesk {
  std::function<bool()> local_simulation;  // the active account is a test account
  // Placed, or refused with the client's reason.
  std::function<OrderOutcome(const OrderRequest&)> place_limit;
  std::function<OrderOutcome(const OrderRequest&)> place_market;
  std::function<void(int64_t order_id, const std::string& strategy_name)> mark_handled;
  // Strategy name of an order in the client's list; "" when unknown or without one.
  std::function<std::string(int64_t order_id)> order_strategy;
  // Live ticker price of a symbol, else the current price when it is the chart symbol; 0 = none.
  std::function<double(const std::string& symbol)> live_price;
};

// Hands (title, strategy id) pairs to the client so its orders get their strategy's id.
using StrategyIdSink = std::function<void(const std::vector<std::pair<std::string, uint64_t>>&)>;
