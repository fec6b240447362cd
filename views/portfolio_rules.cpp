#include "views/portfolio_rules.h"

#include <cstdio>

#include "shell/format.h"

bool skip_balance_card(const Balance& balance) {
  return balance.free == 0 && balance.locked == 0 && balance.asset != "USDT";
}

std::vector<const Balance*> balance_cards(const std::vector<Balance>& balances, const Balance& usdt_card) {
  std::vector<const Balance*> cards{&usdt_card};
  for (const Balance& b : balances)
    if (b.asset != "USDT" && !skip_balance_card(b)) cards.push_back(&b);
  return cards;
}

PairOrders pair_orders(const std::vector<Order>& orders, const std::vector<size_t>& pair_positions) {
  PairOrders out;
  for (size_t i : pair_positions) {
    if (i >= orders.size() || !orders[i].active) continue;
    const Order& o = orders[i];
    if (o.side == "SELL") {
      out.sells.push_back(&o);
      out.sell_total += o.amount;
    } else if (o.side == "BUY") {
      out.buys.push_back(&o);
      out.buy_total += o.amount;
    }
  }
  return out;
}

PairOrders pair_orders(const std::vector<Order>& orders, const std::string& pair) {
  std::vector<size_t> positions;
  for (size_t i = 0; i < orders.size(); ++i)
    if (orders[i].symbol == pair) positions.push_back(i);
  return pair_orders(orders, positions);
}

BarParts bar_parts(double free, double sells, double buys) {
  double total = free + sells + buys;
  if (!(total > 0)) total = 1e-6;
  auto part = [total](double amount) {
    const double f = amount / total;
    return f > 0.001 ? f : 0.0;
  };
  return {part(free), part(sells), part(buys)};
}

AssetValueText asset_value_text(const std::string& asset, double total, double price) {
  AssetValueText out;
  double value = 0;
  bool has_value = true;
  if (price > 0) {
    out.kind = AssetValueText::Kind::Priced;
    out.price = format_price(price);
    value = asset == "USDT" ? total : total * price;
  } else if (asset == "USDT") {
    out.kind = AssetValueText::Kind::Unit;
    out.price = "1.00";
    value = total;
  } else {
    out.price = "N/A";
    has_value = false;
  }
  if (has_value) {
    char text[64];
    std::snprintf(text, sizeof text, "$ %.2f", static_cast<double>(static_cast<float>(value)));
    out.value = text;
  }
  return out;
}
