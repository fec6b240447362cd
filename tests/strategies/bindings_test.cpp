// The runtime's callbacks bound to a real client object and a real BARMAN engine (no network).
#include "exchange/binance_client.h"
#include "prism/prism_bridge.h"
#include "strategies/engine_bindings.h"
#include "strategies/lua_engine.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineBindings, ClientMarketReadsSnapshotChartPriceAndOrders) {
  BinanceClient client;
  client.symbol = "BTCUSDT";
  client.current_price = 100.5f;
  client.price_snapshot["ETHUSDT"] = {2000.0f, 1.0f};
  Order filled;
  filled.order_id = 9;
  filled.symbol = "ETHUSDT";
  filled.side = "BUY";
  filled.price = 1990;
  filled.amount = 0.5;
  filled.filled = true;
  filled.strategy_name = "S";
  client.orders = {filled};
  client.order_index["ETHUSDT"] = {0, 5};  // a stale position is skipped
  const StrategyMarket market = make_client_market(client);
  EXPECT_EQ(market.price_of("ETHUSDT"), 2000.0);
  EXPECT_DOUBLE_EQ(market.price_of("BTCUSDT"), 100.5);
  EXPECT_EQ(market.price_of("SOLUSDT"), 0.0);
  const std::vector<MarketOrderView> views = market.orders_of("ETHUSDT");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].id, 9);
  EXPECT_TRUE(views[0].filled);
  EXPECT_EQ(views[0].strategy_name, "S");

  const OrderDesk desk = make_client_desk(client);
  EXPECT_EQ(desk.order_strategy(9), "S");
  EXPECT_EQ(desk.order_strategy(10), "");
  client.ticker_map["ETHUSDT"] = {2010.0f, 0.0f};
  EXPECT_EQ(desk.live_price("ETHUSDT"), 2010.0);
  EXPECT_DOUBLE_EQ(desk.live_price("BTCUSDT"), 100.5);
}

TEST(EngineBindings, BarmanHostFunctionReadsTheBridge) {
  PrismBridge bridge;
  const int64_t step = 5 * 60000;
  for (int i = 0; i < 4; ++i) {
    const double open = 100 + i, close = i == 1 ? 99 + i : 101 + i;  // U D U U
    bridge.barman().on_candle("BTCUSDT", 5, {step * (10 + i), open, std::max(open, close), std::min(open, close), close});
  }
  LuaEngine lua;
  ASSERT_TRUE(lua.open());
  lua.set_signal_sources(make_bridge_signals(bridge));
  std::vector<std::string> logged;
  lua.set_log_handler([&](const std::string& line) { logged.push_back(line); });
  int64_t last_signal = 0;
  lua.set_context("BTCUSDT", nullptr, 0, "S", 1, &last_signal);
  ASSERT_TRUE(lua.compile_script("S", "if barman('LONG', '5m', 2) then log('two up') end "
                                      "if prism_direction() == 'NONE' then log('no signal') end"));
  ASSERT_TRUE(lua.run_script("S"));
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].rfind("[BARMAN] BTC 5m LONG 2 UDUU M: ", 0), 0u) << logged[0];
  EXPECT_EQ(logged[1], "two up");
  EXPECT_EQ(logged[2], "no signal");
  EXPECT_EQ(last_signal, step * 13);
}

}  // namespace
