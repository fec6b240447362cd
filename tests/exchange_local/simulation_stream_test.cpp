// End to end against the local exchange over TLS: a test account's limit order is filled by a
// ticker from the stream, and the fill is in balances, history and the file after a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "exchange/binance_client.h"
#include "shell/platform.h"
#include "shell/service_config.h"
#include "tools/exchange-sim/exchange_sim.h"
#include "tools/exchange-sim/test_certs.h"

namespace fs = std::filesystem;

namespace {

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace

TEST(SimulationOverStream, LimitBuyFilledByAStreamedTickerSurvivesARestart) {
  const fs::path dir = fs::temp_directory_path() / ("vx-sim-e2e-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  TestCerts certs = make_test_certs((dir / "certs").string());
  ASSERT_TRUE(certs.ok);
  ExchangeSimConfig config;
  config.cert_file = certs.cert_file;
  config.key_file = certs.key_file;
  config.ticker_rate = 0;  // only the prices this test pushes
  config.kline_rate = 0;
  config.depth_rate = 0;
  ExchangeSim sim(config);
  ASSERT_TRUE(sim.start());
  sim.push_ticker("BTCUSDT", 31000);

  ServiceConfig services;
  services.rest_host = sim.host();
  services.stream_host = sim.host();
  services.extra_ca_file = certs.ca_file;
  set_service_config(services);
  set_exe_dir_override(dir.string());

  const double nan = std::nan("");
  int wakes = 0;
  {
    BinanceClient client;
    client.attach_prism(nullptr);
    client.wake_runner = [&] { ++wakes; };
    client.set_account(AccountKeys{"Paper", "", "", true});
    std::thread loop([&] {
      client.init();
      client.run();
    });
    ASSERT_TRUE(wait_for([&] { return sim.stream_connections() > 0; }));
    ASSERT_TRUE(client.place_local_limit_order("BTCUSDT", "BUY", 0.1, 30000, "", 0, nan, nan, 0));
    EXPECT_DOUBLE_EQ(client.usdt, 7000);

    sim.push_ticker("BTCUSDT", 30500);  // short of the limit
    sim.push_ticker("BTCUSDT", 29950);  // crosses it
    EXPECT_TRUE(wait_for([&] {
      std::lock_guard lock(client.account_mutex);
      return client.orders.front().filled;
    }));
    {
      std::lock_guard lock(client.account_mutex);
      EXPECT_DOUBLE_EQ(client.orders.front().price, 30000);
      EXPECT_DOUBLE_EQ(client.balances[0].free, 10000.1);
      EXPECT_DOUBLE_EQ(client.usdt, 7000);
    }
    EXPECT_GE(wakes, 1);
    client.stop();
    loop.join();
  }

  BinanceClient restarted;
  restarted.attach_prism(nullptr);
  restarted.set_account(AccountKeys{"Paper", "", "", true});
  {
    std::lock_guard lock(restarted.account_mutex);
    ASSERT_EQ(restarted.orders.size(), 1u);
    EXPECT_TRUE(restarted.orders[0].filled);
    EXPECT_FALSE(restarted.orders[0].active);
    EXPECT_DOUBLE_EQ(restarted.balances[0].free, 10000.1);
    EXPECT_DOUBLE_EQ(restarted.usdt, 7000);
  }
  sim.stop();
  set_exe_dir_override("");
  set_service_config(ServiceConfig{});
  fs::remove_all(dir);
}
