#pragma once
// The markers of the order selected in the trading desk, as the chart draws them.
#include <cmath>
#include <cstdint>
#include <string>

struct TradeOverlay {
  bool visible = false;
  bool has_exit = false;
  double entry_time = 0;     // seconds
  double entry_price = 0;
  bool entry_is_buy = true;
  double exit_time = 0;
  double exit_price = 0;
  bool exit_is_buy = false;
  double exit_base = 0;      // 0 when the closing order holds none
  double exit_level = 0;
};

// Builds the overlay from an order list (newest first) for the selected order id (0 = none).
// The closing order is the first one whose parent_order_id is the entry's id. Works on any
// record with the order fields the exchange client keeps (order_id, side, price, time, base,
// level, parent_order_id); the caller holds the lock that guards the list.
template <class Orders>
TradeOverlay build_trade_overlay(const Orders& orders, int64_t selected_order_id) {
  TradeOverlay o;
  if (selected_order_id == 0) return o;
  const auto* entry = static_cast<const typename Orders::value_type*>(nullptr);
  for (const auto& order : orders)
    if (order.order_id == selected_order_id) {
      entry = &order;
      break;
    }
  if (!entry) return o;
  o.visible = true;
  o.entry_time = static_cast<double>(entry->time) / 1000.0;
  o.entry_price = entry->price;
  o.entry_is_buy = entry->side == "BUY";
  for (const auto& order : orders) {
    if (order.parent_order_id != entry->order_id) continue;
    o.has_exit = true;
    o.exit_time = static_cast<double>(order.time) / 1000.0;
    o.exit_price = order.price;
    o.exit_is_buy = order.side == "BUY";
    o.exit_base = std::isnan(order.base) ? 0.0 : order.base;
    o.exit_level = std::isnan(order.level) ? 0.0 : order.level;
    break;
  }
  return o;
}
