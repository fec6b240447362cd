// The Portfolio page's rules without a window: card skip rule, per-pair sums, bar parts and
// the price and value texts.
#include <gtest/gtest.h>

#include "views/portfolio_rules.h"

namespace {

Order order(const std::string& symbol, const std::string& side, double amount, bool active) {
  Order o;
  o.symbol = symbol;
  o.side = side;
  o.amount = amount;
  o.active = active;
  o.filled = !active;
  return o;
}

TEST(PortfolioRules, CardSkipRule) {
  EXPECT_TRUE(skip_balance_card({"BTC", 0, 0}));
  EXPECT_FALSE(skip_balance_card({"USDT", 0, 0}));
  EXPECT_FALSE(skip_balance_card({"BTC", 0, 0.5}));
  EXPECT_FALSE(skip_balance_card({"BTC", 1, 0}));

  // USDT comes first from the account's own amount, even at 0; a stray USDT balance adds no
  // second card.
  const std::vector<Balance> balances = {{"BTC", 0, 0}, {"USDT", 5, 0}, {"ETH", 2, 0}};
  const Balance usdt{"USDT", 0, 0};
  const std::vector<const Balance*> cards = balance_cards(balances, usdt);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0], &usdt);
  EXPECT_EQ(cards[1], &balances[2]);
}

TEST(PortfolioRules, PairSumsCountActiveOrdersOnly) {
  const std::vector<Order> orders = {order("BTCUSDT", "SELL", 0.5, true), order("BTCUSDT", "SELL", 2, false),
                                     order("BTCUSDT", "BUY", 0.25, true), order("ETHUSDT", "BUY", 9, true),
                                     order("BTCUSDT", "BUY", 0.25, true)};
  const PairOrders btc = pair_orders(orders, "BTCUSDT");
  EXPECT_DOUBLE_EQ(btc.sell_total, 0.5);
  EXPECT_DOUBLE_EQ(btc.buy_total, 0.5);
  EXPECT_EQ(btc.sells.size(), 1u);
  EXPECT_EQ(btc.buys.size(), 2u);
  EXPECT_EQ(pair_orders(orders, "SOLUSDT").sells.size(), 0u);
}

TEST(PortfolioRules, BarParts) {
  struct Case {
    const char* name;
    double free, sells, buys;
    double f, s, b;
    int drawn;
  } cases[] = {
      {"free and one sell", 1.0, 0.5, 0, 2.0 / 3, 1.0 / 3, 0, 2},
      {"nothing free, no orders (only locked)", 0, 0, 0, 0, 0, 0, 0},
      {"all three", 1, 1, 2, 0.25, 0.25, 0.5, 3},
      {"tiny part dropped", 10000, 1, 0, 10000.0 / 10001, 0, 0, 1},
  };
  for (const Case& c : cases) {
    const BarParts p = bar_parts(c.free, c.sells, c.buys);
    EXPECT_NEAR(p.free, c.f, 1e-9) << c.name;
    EXPECT_NEAR(p.sells, c.s, 1e-9) << c.name;
    EXPECT_NEAR(p.buys, c.b, 1e-9) << c.name;
    EXPECT_EQ(p.drawn(), c.drawn) << c.name;
  }
}

TEST(PortfolioRules, PriceAndValueTexts) {
  struct Case {
    const char* name;
    std::string asset;
    double total, price;
    AssetValueText::Kind kind;
    std::string price_text, value_text;
  } cases[] = {
      {"USDT without ticker", "USDT", 0, 0, AssetValueText::Kind::Unit, "1.00", "$ 0.00"},
      {"asset without ticker", "XYZ", 5, 0, AssetValueText::Kind::Unknown, "N/A", ""},
      {"priced asset", "BTC", 0.5, 60000, AssetValueText::Kind::Priced, "", "$ 30000.00"},
  };
  for (const Case& c : cases) {
    const AssetValueText t = asset_value_text(c.asset, c.total, c.price);
    EXPECT_EQ(t.kind, c.kind) << c.name;
    if (!c.price_text.empty()) {
      EXPECT_EQ(t.price, c.price_text) << c.name;
    }
    EXPECT_EQ(t.value, c.value_text) << c.name;
  }
}

}  // namespace
