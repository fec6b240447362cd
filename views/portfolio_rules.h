#pragma once
// The Portfolio page's rules, apart from drawing: which balances get a card, what the open
// orders of an asset's pair hold, how the bar splits, and the price and value texts.
#include <cstddef>
#include <string>
#include <vector>

#include "exchange/market_types.h"

// A card is shown for a balance with something free or locked; "USDT" is always shown.
bool skip_balance_card(const Balance& balance);

// The balances that get a card, in order: USDT first, from the account's separate USDT amount
// (the client keeps USDT out of the balances), then each balance that skip_balance_card keeps.
// The pointers point into `balances` and at `usdt_card`, which the caller fills from the amount.
std::vector<const Balance*> balance_cards(const std::vector<Balance>& balances, const Balance& usdt_card);

// The active orders of one pair, split by side, with their amounts summed.
struct PairOrders {
  std::vector<const Order*> sells;
  std::vector<const Order*> buys;
  double sell_total = 0;
  double buy_total = 0;
};
PairOrders pair_orders(const std::vector<Order>& orders, const std::string& pair);
// The same over the positions in `orders` of the pair's orders (the client's order index), so a
// long history is not scanned once per card.
PairOrders pair_orders(const std::vector<Order>& orders, const std::vector<size_t>& pair_positions);

// The bar's parts as fractions of free + sells + buys (free, sells, buys); a part at or below
// 0.001 is not drawn and comes back as 0.
struct BarParts {
  double free = 0, sells = 0, buys = 0;
  int drawn() const { return (free > 0) + (sells > 0) + (buys > 0); }
};
BarParts bar_parts(double free, double sells, double buys);

// The price column and the dollar value of a card.
struct AssetValueText {
  enum class Kind { Priced, Unit, Unknown } kind = Kind::Unknown;  // price / "1.00" / "N/A"
  std::string price;  // format_price, "1.00" or "N/A"
  std::string value;  // "$ %.2f", empty when unknown
};
AssetValueText asset_value_text(const std::string& asset, double total, double price);
