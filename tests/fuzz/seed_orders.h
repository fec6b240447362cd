/*
 * Builds a fixed set of three orders and three balances as input for the seed files: an active
 * strategy order, a filled child of that order, and a canceled manual order.
 */
#pragma once
// Orders and balances for the seeds of the account files' fuzz targets.
#include <cmath>
#include <vector>

#include "exchange/market_types.h"

inline std::vector<Order> sample_orders() {
  Order open;
  open.order_id = 41;
  open.symbol = "BTCUSDT";
  open.side = "BUY";
  open.price = 60150.25;
  open.amount = 0.125;
  open.target_price = 60000;
  open.time = 1765000000123;
  open.active = true;
  open.strategy_name = "DIP \"buyer\"";
  open.strategy_id = 9;
  open.base = 60100;
  open.level = 59900.5;
  // Starts as a copy, so the filled order keeps the open order's symbol, price, time and strategy
  // fields.
  Order filled = open;
  filled.order_id = 42;
  filled.side = "SELL";
  filled.active = false;
  filled.filled = true;
  filled.handled = true;
  filled.parent_order_id = 41;
  // The filled order's base is NaN, unlike the open order's number.
  filled.base = std::nan("");
  Order manual;
  manual.order_id = 43;
  manual.symbol = "ETHUSDT";
  manual.side = "BUY";
  manual.price = 3000;
  manual.amount = 2;
  manual.canceled = true;
  manual.time = 1765000009000;
  return {open, filled, manual};
}

inline std::vector<Balance> sample_balances() { return {{"BTC", 1.5, 0.125}, {"ETH", 10, 0}, {"SOL", 0, 0}}; }
