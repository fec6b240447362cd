// End to end against the local exchange over TLS: the runner thread runs a strategy on streamed
// prices, its market and limit orders are simulated by the client, the streamed fill of the
// limit order wakes the runner and forgets that order's variables, and a second strategy sells
// the filled buys and credits the buyer's budget.
#include "accounts_fixture.h"
#include "exchange/binance_client.h"
#include "prism/prism_bridge.h"
#include "strategies/engine_bindings.h"
#include "strategies/lua_engine.h"
#include "strategies/node_chain_editor.h"
#include "tests/support/local_exchange.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using RunnerExchangeTest = AccountsDataTest;

TEST_F(RunnerExchangeTest, StrategiesTradeOnStreamedPrices) {
  LocalExchange sim;  // only the prices this test pushes
  ASSERT_TRUE(sim.ok());

  auto client_owner = std::make_unique<BinanceClient>();
  BinanceClient& client = *client_owner;
  client.attach_prism(nullptr);
  client.set_account(AccountKeys{kTestOwner, "", "", true});
  LuaEngine lua;
  NodeChainEditor editor(lua);
  PrismBridge bridge;
  ASSERT_TRUE(wire_strategy_runtime(lua, editor, client, bridge));
  {
    std::lock_guard lock(editor.worker_mutex);
    editor.switch_owner(kTestOwner, {"BTCUSDT"}, client_strategy_ids(client));
    AlgoWindow buyer;
    buyer.title = "B";
    buyer.strategy_id = 11;
    buyer.l_f_i = 3;
    buyer.sb_a = true;
    buyer.sb_v = 1000;
    buyer.script = "if get_var('placed') == 0 then order('BUY', 1) order('BUY', 1, 95) set_var('placed', 1) end";
    AlgoWindow seller;
    seller.title = "S";
    seller.strategy_id = 22;
    seller.l_f_i = 0;
    seller.script = "if price > order_price * 1.05 then order('SELL', order_amount) end";
    editor.strategies = {buyer, seller};
    for (AlgoWindow& w : editor.strategies) {
      w.running = true;
      editor.set_running(w, true);
    }
  }
  std::thread loop([&] {
    client.init();
    client.run();
  });
  // Stops everything also when an assertion ends the test early.
  struct Stop {
    std::function<void()> fn;
    ~Stop() { fn(); }
  } stop{[&] {
    editor.stop_worker();
    client.stop();
    if (loop.joinable()) loop.join();
    // Let every connection close before the exchange stops, so that none ends during its stop.
    lua.set_order_handler({});
    client_owner.reset();
    wait_until([&] { return sim->counters().connections == 0; }, std::chrono::seconds(5));
    sim->stop();
    set_service_config(ServiceConfig{});
  }};
  ASSERT_TRUE(wait_until([&] { return sim->stream_connections() > 0; }));
  editor.start_worker(make_client_market(client));
  sim->push_ticker("BTCUSDT", 100);

  auto orders = [&] { return client.order_list(); };
  ASSERT_TRUE(wait_until([&] { return orders().size() == 2; }));
  int64_t limit_id = 0;
  {
    const std::vector<Order> placed = orders();
    limit_id = placed[0].order_id;
    EXPECT_FALSE(placed[0].filled);
    EXPECT_DOUBLE_EQ(placed[0].price, 95);
    EXPECT_TRUE(placed[1].filled);
    EXPECT_DOUBLE_EQ(placed[1].price, 100);
    EXPECT_EQ(placed[1].strategy_id, 11u);
  }
  {
    // Variables the buyer keeps for its limit order (set between two ticks).
    std::lock_guard lock(editor.worker_mutex);
    std::vector<OrderContext> contexts = {{limit_id, "BUY", 95, 1, 0, 0}};
    lua.set_context("BTCUSDT", &contexts, 0, "B", 11, nullptr);
    ASSERT_TRUE(lua.run_string("set_var('x', 1)"));
    lua.set_context("BTCUSDT", nullptr, 0, "B", 11, nullptr);
  }
  EXPECT_FALSE(lua.order_variables("B", limit_id).empty());

  sim->push_ticker("BTCUSDT", 94);  // fills the limit order
  EXPECT_TRUE(wait_until([&] { return orders()[0].filled; }));
  EXPECT_TRUE(wait_until([&] { return lua.order_variables("B", limit_id).empty(); }));

  sim->push_ticker("BTCUSDT", 110);  // the seller closes both buys
  EXPECT_TRUE(wait_until([&] {
    const std::vector<Order> all = orders();
    int handled = 0;
    for (const Order& o : all) handled += o.side == "BUY" && o.handled;
    return all.size() == 4 && handled == 2;
  }));
  editor.stop_worker();
  {
    std::lock_guard lock(editor.worker_mutex);
    // 1000 - 100 - 95 for the buys, + 2 x 110 for the sells.
    EXPECT_DOUBLE_EQ(editor.strategies[0].sb_r, 1025);
    editor.stop_all();
  }
}

}  // namespace
