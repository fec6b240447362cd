// The trading desk's rules: listed strategies, order rows, the price pre-fill, coverage, and the
// checks a manual order passes before it reaches the client.
#include <gtest/gtest.h>

#include "strategies/desk_rules.h"
#include "tests/strategies/blocks.h"

namespace {

AlgoWindow strategy(const std::string& title, int32_t side, const std::string& ticker = "BTCUSDT") {
  AlgoWindow w;
  w.title = title;
  w.side = side;
  w.ticker = ticker;
  return w;
}

Order order(int64_t id, const std::string& side, bool active, bool canceled, const std::string& name = "") {
  Order o;
  o.order_id = id;
  o.symbol = "BTCUSDT";
  o.side = side;
  o.active = active;
  o.canceled = canceled;
  o.filled = !active && !canceled;
  o.strategy_name = name;
  return o;
}

std::vector<int64_t> ids(const std::vector<Order>& rows) {
  std::vector<int64_t> out;
  for (const Order& o : rows) out.push_back(o.order_id);
  return out;
}

TEST(DeskRules, ListsTheChartSymbolsStrategiesThatAreNotBeingDeleted) {
  std::vector<AlgoWindow> all = {strategy("A", 0), strategy("B", 1, "ETHUSDT"), strategy("C", 1), strategy("D", 0)};
  all[3].delete_requested = true;
  all[2].blocks = {make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "--"; })};  // incomplete logic
  const std::vector<DeskStrategy> listed = desk_strategies(all, "BTCUSDT");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].title, "A");
  EXPECT_EQ(listed[0].instance_id, all[0].instance_id);
  EXPECT_TRUE(listed[0].runnable);
  EXPECT_EQ(listed[1].title, "C");
  EXPECT_FALSE(listed[1].runnable);
  // A title another strategy carries cannot run either (the Strategies page refuses it too).
  all[1].title = "A";
  EXPECT_FALSE(desk_strategies(all, "BTCUSDT")[0].runnable);
}

TEST(DeskRules, OrderRowsAreTheOrdersThatConcernAListedStrategyOnceNewestFirst) {
  // Newest first, as the client keeps them.
  const std::vector<Order> orders = {
      order(9, "SELL", true, false),            // active: always listed
      order(8, "BUY", false, false),            // filled BUY: input of a SELL strategy
      order(7, "SELL", false, false),           // filled SELL: input of a BUY strategy
      order(6, "BUY", false, true),             // canceled BUY of nobody
      order(5, "SELL", false, true, "Seller"),  // canceled, but carries a listed title
      order(4, "SELL", false, true, "Other"),   // canceled, someone else's
  };
  DeskStrategy seller{1, "Seller", 0, false, true};
  DeskStrategy buyer{2, "Buyer", 1, false, true};
  struct Case {
    const char* name;
    std::vector<DeskStrategy> listed;
    std::vector<int64_t> rows;
  };
  const Case cases[] = {
      {"no strategy: every order", {}, {9, 8, 7, 6, 5, 4}},
      {"a SELL strategy", {seller}, {9, 8, 5}},
      {"a BUY strategy", {buyer}, {9, 7}},
      {"both: each order once, in the client's order", {buyer, seller}, {9, 8, 7, 5}},
      {"the same strategy twice", {seller, seller}, {9, 8, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(desk_order_rows(orders, c.listed)), c.rows) << c.name;
}

TEST(DeskRules, PriceIsPrefilledByMagnitude) {
  EXPECT_EQ(desk_price_prefill(65000.123), "65000.12");
  EXPECT_EQ(desk_price_prefill(1.0), "1.00");
  EXPECT_EQ(desk_price_prefill(0.5), "0.500000");
  EXPECT_EQ(desk_price_prefill(0.001), "0.001000");
  EXPECT_EQ(desk_price_prefill(0.0005), "0.00050000");
}

TEST(DeskRules, NumbersAreReadWholeOrNotAtAll) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"", 0.0},        {"   ", 0.0},         {"0", 0.0},          {" 12.5 ", 12.5},   {"-5", -5.0},
      {"1e3", 1000.0},  {".5", 0.5},          {"1.2.3", std::nullopt}, {"-", std::nullopt}, {".", std::nullopt},
      {"1-2", std::nullopt}, {"1e", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
      {"0x10", std::nullopt}, {"1e999", std::nullopt}, {"12abc", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_desk_number(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(parse_desk_number(nullptr), 0.0);
}

TEST(DeskRules, CoverageAndTheSliderScale) {
  struct Case {
    const char* name;
    bool buy;
    const char* price;
    const char* amount;
    double current, usdt, base_free;
    bool covered;
    double price_used, max_amount;
  };
  const Case cases[] = {
      {"buy at the typed price", true, "100", "5", 200, 500, 0, true, 100, 5},
      {"buy just over the balance", true, "100", "5.01", 200, 500, 0, false, 100, 5},
      {"market buy uses the current price", true, "0", "2", 200, 500, 0, true, 200, 2.5},
      {"an empty price is a market price", true, "", "3", 200, 500, 0, false, 200, 2.5},
      {"a negative price is costed at the current price", true, "-5", "2", 200, 500, 0, true, 200, 2.5},
      {"a price that is no number too", true, "1.2.3", "2", 200, 500, 0, true, 200, 2.5},
      {"no price known: nothing to scale by", true, "0", "0", 0, 500, 0, true, 0, 0},
      {"amount 0 is covered", true, "100", "0", 200, 0, 0, true, 100, 0},
      {"sell within the free asset", false, "100", "0.5", 200, 0, 0.5, true, 100, 0.5},
      {"sell over the free asset", false, "100", "0.6", 200, 1e9, 0.5, false, 100, 0.5},
      {"sell without the asset", false, "0", "0.1", 200, 1e9, 0, false, 200, 0},
      // Within the simulation's tolerance of 1e-7 the client trims the order to what is there.
      {"buy rounded up by the eighth decimal", true, "7", "142.85714286", 200, 1000, 0, true, 7, 1000.0 / 7},
      {"buy 1e-6 over the balance", true, "1", "1000.000001", 200, 1000, 0, false, 1, 1000},
      {"sell rounded up by the eighth decimal", false, "100", "0.12345679", 200, 0, 0.123456789, true, 100,
       0.123456789},
      {"sell 1e-6 over the free asset", false, "100", "0.500001", 200, 0, 0.5, false, 100, 0.5},
  };
  for (const Case& c : cases) {
    const DeskCoverage got = desk_coverage(c.buy, c.price, c.amount, c.current, c.usdt, c.base_free);
    EXPECT_EQ(got.covered, c.covered) << c.name;
    EXPECT_DOUBLE_EQ(got.price, c.price_used) << c.name;
    EXPECT_DOUBLE_EQ(got.max_amount, c.max_amount) << c.name;
  }
}

TEST(DeskRules, TheSliderAmountIsRoundedDownToEightDecimals) {
  struct Case {
    double max_amount, fraction;
    const char* text;
  };
  const Case cases[] = {
      {1000.0 / 7, 1, "142.85714285"},  // "%.8f" alone gives ...86, more than 1000 USDT buys
      {0.123456789, 1, "0.12345678"},
      {0.3, 1, "0.3"},  // a value just under 0.3 in binary still shows whole
      {2, 0.5, "1"},
      {0.000000015, 1, "0.00000001"},
      {0, 1, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(desk_slider_amount(c.max_amount, c.fraction), c.text) << c.max_amount;
}

TEST(DeskRules, AnOrderIsRefusedWithItsOwnMessageBeforeTheClientIsAsked) {
  using Kind = DeskOrder::Kind;
  struct Case {
    const char* price;
    const char* amount;
    Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {"0", "1", Kind::Market, ""},
      {"", "1", Kind::Market, ""},
      {"65000.5", "0.01", Kind::Limit, ""},
      {"-5", "1", Kind::Refused, "Price must not be negative"},
      {"1.2.3", "1", Kind::Refused, "Price must be a number"},
      {"100", "0", Kind::Refused, "Amount must be > 0"},
      {"100", "", Kind::Refused, "Amount must be > 0"},
      {"100", "-1", Kind::Refused, "Amount must be > 0"},
      {"100", "1..", Kind::Refused, "Amount must be a number"},
      {"-5", "0", Kind::Refused, "Amount must be > 0"},
  };
  for (const Case& c : cases) {
    const DeskOrder got = check_desk_order(c.price, c.amount);
    EXPECT_EQ(got.kind, c.kind) << c.price << " / " << c.amount;
    EXPECT_EQ(got.message, c.message) << c.price << " / " << c.amount;
  }
  const DeskOrder limit = check_desk_order("65000.5", "0.01");
  EXPECT_DOUBLE_EQ(limit.price, 65000.5);
  EXPECT_DOUBLE_EQ(limit.amount, 0.01);
}

TEST(DeskRules, ResultMessages) {
  EXPECT_EQ(desk_result_message(true, true, true, ""), "BUY market order executed");
  EXPECT_EQ(desk_result_message(false, false, true, ""), "SELL limit order placed");
  EXPECT_EQ(desk_result_message(true, false, false, "Not enough USDT."), "Not enough USDT");
  EXPECT_EQ(desk_result_message(false, true, false, "Not enough BTC."), "Not enough asset balance");
  EXPECT_EQ(desk_result_message(false, true, false, "There is no BTC balance to sell."), "Not enough asset balance");
  // Other refusals say what happened.
  EXPECT_EQ(desk_result_message(true, false, false, "The account file could not be written; nothing was changed."),
            "The account file could not be written; nothing was changed.");
  EXPECT_EQ(desk_result_message(true, true, false, "No current price is known for BTCUSDT."),
            "No current price is known for BTCUSDT.");
}

}  // namespace
