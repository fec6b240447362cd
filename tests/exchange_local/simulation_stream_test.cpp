// End to end against the local exchange over TLS: a test account's limit order is filled by a
// ticker from the stream, and the fill is in balances, history and the file after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "exchange/binance_client.h"
#include "shell/platform.h"
#include "tests/support/local_exchange.h"
#include "tests/support/wait_until.h"

namespace fs = std::filesystem;

TEST(SimulationOverStream, LimitBuyFilledByAStreamedTickerSurvivesARestart) {
  const fs::path dir = fs::temp_directory_path() / ("vx-sim-e2e-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  LocalExchange exchange;
  ASSERT_TRUE(exchange.ok());
  exchange->push_ticker("BTCUSDT", 31000);
  set_exe_dir_override(dir.string());

  const double nan = std::nan("");
  std::atomic<int> wakes{0};  // bumped on the client thread
  {
    BinanceClient client;
    client.attach_prism(nullptr);
    client.wake_runner = [&] { ++wakes; };
    client.set_account(AccountKeys{"Paper", "", "", true});
    std::thread loop([&] {
      client.init();
      client.run();
    });
    EXPECT_TRUE(wait_until([&] { return exchange->stream_connections() > 0; }));
    EXPECT_TRUE(client.place_local_limit_order("BTCUSDT", "BUY", 0.1, 30000, "", 0, nan, nan, 0));
    EXPECT_DOUBLE_EQ(client.funds().usdt, 7000);

    exchange->push_ticker("BTCUSDT", 30500);  // short of the limit
    exchange->push_ticker("BTCUSDT", 29950);  // crosses it
    EXPECT_TRUE(wait_until([&] {
      const std::vector<Order> orders = client.order_list();
      return !orders.empty() && orders.front().filled;
    }));
    client.stop();
    loop.join();
    const std::vector<Order> orders = client.order_list();
    ASSERT_FALSE(orders.empty());
    EXPECT_DOUBLE_EQ(orders.front().price, 30000);
    const AccountFunds funds = client.funds();
    ASSERT_FALSE(funds.balances.empty());
    EXPECT_DOUBLE_EQ(funds.balances[0].free, 10000.1);
    EXPECT_DOUBLE_EQ(funds.usdt, 7000);
    EXPECT_GE(wakes, 1);
  }

  BinanceClient restarted;
  restarted.attach_prism(nullptr);
  restarted.set_account(AccountKeys{"Paper", "", "", true});
  const std::vector<Order> orders = restarted.order_list();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_TRUE(orders[0].filled);
  EXPECT_FALSE(orders[0].active);
  const AccountFunds funds = restarted.funds();
  EXPECT_DOUBLE_EQ(funds.balances[0].free, 10000.1);
  EXPECT_DOUBLE_EQ(funds.usdt, 7000);
  set_exe_dir_override("");
  fs::remove_all(dir);
}
