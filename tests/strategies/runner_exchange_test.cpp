// End to end against the local exchange over TLS: the runner thread runs a strategy on streamed
// prices, its market and limit orders are simulated by the client, the streamed fill of the
// limit order wakes the runner and forgets that order's variables, and a second strategy sells
// the filled buys and credits the buyer's budget. An account switch takes the strategies along
// with the client's account, so none trades on the account switched to.
#include "accounts_fixture.h"
#include "exchange/binance_client.h"
#include "prism/prism_bridge.h"
#include "strategies/engine_bindings.h"
#include "strategies/lua_engine.h"
#include "strategies/node_chain_editor.h"
#include "strategies/run_log.h"
#include "tests/support/local_exchange.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// The local exchange (only the prices a test pushes), a client of it and the strategy runtime
// wired to that client. TearDown stops them in the order they lean on each other, also when an
// assertion ended the test early.
class RunnerExchangeTest : public AccountsDataTest {
 protected:
  void SetUp() override {
    AccountsDataTest::SetUp();
    ASSERT_TRUE(sim.ok());
    client.attach_prism(nullptr);
    ASSERT_TRUE(wire_strategy_runtime(lua, editor, client, bridge));
  }
  // Starts the client thread and waits until its stream is open.
  void connect() {
    loop = std::thread([this] {
      client.init();
      client.run();
    });
    ASSERT_TRUE(wait_until([&] { return sim->stream_connections() > 0; }));
  }
  void TearDown() override {
    editor.stop_worker();
    client.stop();
    if (loop.joinable()) loop.join();
    // Let every connection close before the exchange stops, so that none ends during its stop.
    lua.set_order_handler({});
    client_owner.reset();
    if (sim.ok()) {
      wait_until([&] { return sim->counters().connections == 0; }, std::chrono::seconds(5));
      sim->stop();
    }
    set_service_config(ServiceConfig{});
    AccountsDataTest::TearDown();
  }

  LocalExchange sim;
  std::unique_ptr<BinanceClient> client_owner = std::make_unique<BinanceClient>();
  BinanceClient& client = *client_owner;
  LuaEngine lua;
  NodeChainEditor editor{lua};
  PrismBridge bridge;
  std::thread loop;
  std::atomic<int> ticks{0};  // runner ticks begun, where a test counts them
};

TEST_F(RunnerExchangeTest, StrategiesTradeOnStreamedPrices) {
  client.set_account(AccountKeys{kTestOwner, "", "", true});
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
  ASSERT_NO_FATAL_FAILURE(connect());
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

// A running strategy of a test account places an order on every tick. Switching to another
// test account, as the Settings page's SWITCH and then the next frame do, ends its run before
// the client serves the other account: runner ticks that fall between the click and the frame
// find the other account's strategies in place, so the account switched to never gets an
// order, and the run log of the strategy left ends with its END line.
TEST_F(RunnerExchangeTest, ASwitchedAccountNeverGetsAnOrderOfTheAccountLeft) {
  Account a = load_accounts_file().at(0);  // kTestOwner
  Account b;
  b.title = "paper two";
  b.testnet = true;
  save_accounts_file({a, load_accounts_file().at(1), b});
  switch_account_of_strategies(editor, client, a);  // the account applied at start-up
  auto run_every_tick = [&] {
    std::lock_guard lock(editor.worker_mutex);
    if (editor.strategies.front().title != "EVERY") {
      AlgoWindow every;
      every.title = "EVERY";
      every.ticker = "BTCUSDT";
      every.l_f_i = 3;
      editor.strategies.insert(editor.strategies.begin(), std::move(every));
    }
    AlgoWindow& w = editor.strategies.front();
    // Set on every start: a loaded strategy's script is made anew from its blocks (it has none).
    w.script = "order('BUY', 1, 1)";  // a limit far below the price: it waits, reserving 1 USDT
    w.running = true;
    ASSERT_TRUE(editor.set_running(w, true));
  };
  run_every_tick();
  ASSERT_NO_FATAL_FAILURE(connect());
  sim->push_ticker("BTCUSDT", 100);

  // Each tick begins with the price snapshot: counting them tells when whole ticks have run.
  StrategyMarket market = make_client_market(client);
  market.snapshot_prices = [this] {
    client.snapshot_prices();
    ++ticks;
  };
  editor.start_worker(market);
  auto two_more_ticks = [&] {
    const int seen = ticks;
    ASSERT_TRUE(wait_until([&] { return ticks >= seen + 2; }));
  };
  // The frame after the click: the frame loop's account switch, then its per-frame look at the
  // client's account.
  auto next_frame = [&](const Account& account) {
    switch_account_of_strategies(editor, client, account);
    std::lock_guard lock(editor.worker_mutex);
    editor.switch_owner(client.active_account(), account.watchlist, client_strategy_ids(client));
  };

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t placed = client.order_list().size();
    ASSERT_TRUE(wait_until([&] { return client.order_list().size() > placed; })) << "the strategy places orders";

    switch_account_of_strategies(editor, client, b);  // SWITCH
    const std::vector<std::string> log = read_log_lines(kTestOwner, "EVERY");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("--- END ", 0), 0u) << log.back();
    two_more_ticks();  // ticks between the click and the next frame
    next_frame(b);
    two_more_ticks();
    EXPECT_TRUE(client.order_list().empty()) << client.order_list().front().strategy_name << " placed an order";
    EXPECT_EQ(read_log_lines(kTestOwner, "EVERY"), log) << "the run ended at the switch";

    switch_account_of_strategies(editor, client, a);  // and back, for the next round
    next_frame(a);
    run_every_tick();
  }
  editor.stop_worker();
  std::lock_guard lock(editor.worker_mutex);
  editor.stop_all();
}

}  // namespace
