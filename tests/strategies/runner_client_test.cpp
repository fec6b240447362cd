// The runner, the order handler and the Lua engine with a real client's local simulation of a
// test account: a script places a market and a limit order, a second strategy sells the filled
// one, and the limit fill forgets that order's script variables.
#include "accounts_fixture.h"
#include "exchange/binance_client.h"
#include "prism/prism_bridge.h"
#include "strategies/engine_bindings.h"
#include "strategies/lua_engine.h"
#include "strategies/node_chain_editor.h"

#include <gtest/gtest.h>

namespace {

using RunnerClientTest = AccountsDataTest;

// True when the client simulates test accounts (it refuses every order until then).
bool client_simulates() {
  BinanceClient probe;
  probe.attach_prism(nullptr);
  probe.set_account(AccountKeys{"probe", "", "", true});
  probe.current_price = 1.0f;
  return probe.place_local_market_order(probe.symbol, "BUY", 0.001, 0, "", 0, 0, 0, 0);
}

TEST_F(RunnerClientTest, ScriptOrdersFillAndSettleThroughTheClient) {
  if (!client_simulates()) GTEST_SKIP() << "the client does not simulate test accounts in this build";
  BinanceClient client;
  client.attach_prism(nullptr);
  client.set_account(AccountKeys{kTestOwner, "", "", true});
  client.set_chart_market({"BTCUSDT", "1h", {"BTCUSDT"}});
  client.current_price = 100.0f;
  const double usdt_before = client.funds().usdt;

  LuaEngine lua;
  NodeChainEditor editor(lua);
  PrismBridge bridge;
  ASSERT_TRUE(wire_strategy_runtime(lua, editor, client, bridge));
  editor.switch_owner(kTestOwner, {"BTCUSDT"}, client_strategy_ids(client));
  editor.strategies.clear();

  AlgoWindow buyer;
  buyer.title = "B";
  buyer.strategy_id = 4242;
  buyer.l_f_i = 3;
  buyer.sb_a = true;
  buyer.sb_v = 1000;
  buyer.script = "if get_var('placed') == 0 then order('BUY', 1) order('BUY', 1, 90) set_var('placed', 1) end";
  AlgoWindow seller;
  seller.title = "S";
  seller.l_f_i = 0;  // every filled BUY order of the ticker
  seller.script = "set_var('seen', order_price) if price > order_price * 1.05 then order('SELL', order_amount) end";
  editor.strategies = {buyer, seller};
  for (AlgoWindow& w : editor.strategies) {
    w.running = true;
    editor.set_running(w, true);
  }
  const StrategyMarket market = make_client_market(client);

  editor.run_strategies(market);  // at 100: a market BUY fills, a limit BUY waits at 90
  int64_t market_id = 0, limit_id = 0;
  {
    const std::vector<Order> orders = client.order_list();
    ASSERT_EQ(orders.size(), 2u);
    limit_id = orders[0].order_id;
    market_id = orders[1].order_id;
    EXPECT_TRUE(orders[1].filled);
    EXPECT_DOUBLE_EQ(orders[1].price, 100);
    EXPECT_EQ(orders[1].strategy_name, "B");
    EXPECT_EQ(orders[1].strategy_id, 4242u);
    EXPECT_FALSE(orders[0].filled);
    EXPECT_DOUBLE_EQ(client.funds().usdt, usdt_before - 190);
  }
  EXPECT_DOUBLE_EQ(editor.strategies[0].sb_r, 810);
  EXPECT_EQ(lua.order_variables("S", market_id).at("seen"), 100);

  // Variables the buyer keeps for its limit order are dropped when the order fills.
  std::vector<OrderContext> contexts = {{limit_id, "BUY", 90, 1, 0, 0}};
  lua.set_context("BTCUSDT", &contexts, 0, "B", 1, nullptr);
  ASSERT_TRUE(lua.run_string("set_var('x', 1)"));
  EXPECT_FALSE(lua.order_variables("B", limit_id).empty());
  EXPECT_TRUE(client.fill_limit_orders("BTCUSDT", 89.0f));
  EXPECT_TRUE(lua.order_variables("B", limit_id).empty());

  // At 110 the seller closes both filled buys; each parent is marked handled and its
  // strategy's budget gets the proceeds.
  client.current_price = 110.0f;
  editor.run_strategies(market);
  {
    const std::vector<Order> orders = client.order_list();
    ASSERT_EQ(orders.size(), 4u);
    for (const Order& o : orders) {
      if (o.side == "BUY") EXPECT_TRUE(o.handled) << o.order_id;
      else EXPECT_NE(o.parent_order_id, 0);
    }
  }
  EXPECT_DOUBLE_EQ(editor.strategies[0].sb_r, 810 + 220);
  // Handled orders leave the contexts: the next tick runs nothing for the seller.
  const size_t lines = editor.strategies[1].run_log.size();
  editor.run_strategies(market);
  EXPECT_EQ(editor.strategies[1].run_log.size(), lines);
}

}  // namespace
