// Account switch, balances and order history through signed requests, and "_meta.bin".
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/files.h"
#include "tests/exchange/sim_fixture.h"

using namespace std::chrono_literals;

namespace {
// Fixture that seeds the simulator, before each test, with four balances and six orders whose
// times are deliberately out of order, so tests can check sorting, status mapping and price
// derivation.
class AccountTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // The tests expect usdt to be 120, which is both USDT figures added. ETH at zero is expected
    // to be dropped from the balances.
    sim->set_balances({{"BTC", "0.50000000", "0.00000000"},
                       {"USDT", "100.00000000", "20.00000000"},
                       {"ETH", "0.00000000", "0.00000000"},
                       {"SOL", "2.00000000", "0.00000000"}});
    std::vector<SimOrder> list;
    // Captures list by reference and appends one order with orig_qty fixed at 0.01. It must
    // therefore run before set_orders hands the list over.
    auto order = [&](int64_t id, const char* sym, const char* status, const char* price, const char* exec,
                     const char* quote, int64_t time) {
      SimOrder o;
      o.order_id = id;
      o.symbol = sym;
      o.status = status;
      o.price = price;
      o.orig_qty = "0.01000000";
      o.executed_qty = exec;
      o.cummulative_quote_qty = quote;
      o.time = time;
      list.push_back(o);
    };
    // A market order has price zero, so its price is derived from quote over executed: 650 / 0.01
    // = 65000, as the first test checks.
    order(1, "BTCUSDT", "FILLED", "0.00000000", "0.01000000", "650.00000000", 1000);
    order(2, "BTCUSDT", "EXPIRED", "60000.00000000", "0.00000000", "0.00000000", 2000);
    order(3, "ETHUSDT", "NEW", "2000.00000000", "0.00000000", "0.00000000", 3000);
    // A negative quote total is expected to yield price 0 rather than a negative average.
    order(4, "SOLUSDT", "FILLED", "0.00000000", "0.01000000", "-1.00000000", 4000);
    // Times 500 and 400 are older than every earlier row, so a client that kept insertion order
    // would fail the newest-first check.
    order(5, "ETHUSDT", "CANCELED", "2100.00000000", "0.00000000", "0.00000000", 500);
    order(6, "ETHUSDT", "EXPIRED_IN_MATCH", "2050.00000000", "0.00000000", "0.00000000", 400);
    sim->set_orders(list);
  }

  // Keys with the last field false and the simulator's key. Passing any other secret, as "wrong"
  // does, makes the signed requests fail.
  AccountKeys real(const std::string& title, const std::string& secret = "vx-sim-secret") {
    return {title, "vx-sim-key", secret, false};
  }

  // Polls under the account lock, because the client's sync fills orders from another thread. The
  // result is false only if wait_until gives up.
  bool orders_arrived(size_t n) {
    return wait_until([&] {
      auto lock = client->test_lock_account();
      return client->orders.size() >= n;
    });
  }

  // A linear search by id that returns a pointer into client->orders. In this file it is used only
  // while test_lock_account is held.
  const Order* find(int64_t id) {
    for (const auto& o : client->orders)
      if (o.order_id == id) return &o;
    return nullptr;
  }
};
}  // namespace

TEST_F(AccountTest, RealAccountBalancesAndOrderHistory) {
  client->set_account(real("main"));
  ASSERT_TRUE(orders_arrived(6));
  // orders_arrived guarantees only the order count, so this pause lets the rest of the sync land
  // before the lock is taken.
  std::this_thread::sleep_for(100ms);
  auto lock = client->test_lock_account();
  ASSERT_EQ(client->balances.size(), 2u);  // BTC and SOL; ETH holds nothing, USDT is apart
  EXPECT_EQ(client->balances[0].asset, "BTC");
  EXPECT_DOUBLE_EQ(client->balances[0].free, 0.5);
  EXPECT_DOUBLE_EQ(client->usdt, 120);

  ASSERT_EQ(client->orders.size(), 6u);
  // Adjacent pairs must not increase, which means the list is sorted newest first.
  for (size_t i = 1; i < client->orders.size(); ++i) EXPECT_GE(client->orders[i - 1].time, client->orders[i].time);
  EXPECT_DOUBLE_EQ(find(1)->price, 65000);  // average fill price of a market order
  EXPECT_TRUE(find(1)->filled);
  EXPECT_TRUE(find(2)->canceled);
  EXPECT_FALSE(find(2)->filled);
  EXPECT_FALSE(find(2)->active);
  EXPECT_TRUE(find(3)->active);
  EXPECT_DOUBLE_EQ(find(4)->price, 0);  // a negative quote total gives no average price
  EXPECT_TRUE(find(5)->canceled);
  EXPECT_TRUE(find(6)->canceled);  // expired by self-trade prevention: ended, not active
  EXPECT_FALSE(find(6)->active);

  // History is read for BTCUSDT, ETHUSDT and each balance's symbol, once each.
  std::vector<std::string> history;
  for (const auto& r : sim->request_log())
    if (r.path == "/api/v3/allOrders") history.push_back(r.target.substr(0, r.target.find("&limit")));
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0], "/api/v3/allOrders?symbol=BTCUSDT");
  EXPECT_EQ(history[1], "/api/v3/allOrders?symbol=ETHUSDT");
  EXPECT_EQ(history[2], "/api/v3/allOrders?symbol=SOLUSDT");

  // The per-symbol index points at the right orders, in list order.
  size_t indexed = 0;
  // Each position must name an order of its own symbol, in ascending order. The totals must then
  // sum to the list size.
  for (const auto& [sym, positions] : client->order_index) {
    for (size_t i = 0; i < positions.size(); ++i) {
      EXPECT_EQ(client->orders[positions[i]].symbol, sym);
      if (i > 0) {
        EXPECT_LT(positions[i - 1], positions[i]);
      }
    }
    indexed += positions.size();
  }
  EXPECT_EQ(indexed, client->orders.size());
  EXPECT_TRUE(client->resubscribe);
}

TEST_F(AccountTest, MetadataIsMergedAndWrittenBack) {
  // Order 1 gains strategy fields. Order 99 is unknown to the exchange and carries its own fields,
  // so it is added. Order 98, with symbol "../x", is expected to be rejected.
  nlohmann::json meta = {{"orders",
                          {{{"orderId", 1}, {"strategy_name", "grid"}, {"strategy_id", 7}, {"base", 64000.0},
                            {"handled", true}, {"parent_order_id", 0}},
                           {{"orderId", 99}, {"symbol", "BNBUSDT"}, {"side", "BUY"}, {"price", 500.0},
                            {"amount", 1.0}, {"time", 9000}, {"filled", true}, {"strategy_name", "dca"}},
                           {{"orderId", 98}, {"symbol", "../x"}, {"time", 9500}}}}};
  ASSERT_TRUE(write_file_atomic(folder.path() + "main_meta.bin", meta.dump(4)));
  client->set_account(real("main"));
  ASSERT_TRUE(orders_arrived(6));
  std::this_thread::sleep_for(100ms);
  {
    auto lock = client->test_lock_account();
    // The six exchange orders plus 99. Order 98 is dropped.
    ASSERT_EQ(client->orders.size(), 7u);
    EXPECT_EQ(client->orders.front().order_id, 99);  // newest first after the merge
    EXPECT_EQ(find(1)->strategy_name, "grid");
    EXPECT_EQ(find(1)->strategy_id, 7u);
    EXPECT_DOUBLE_EQ(find(1)->base, 64000);
    EXPECT_TRUE(find(1)->handled);
    EXPECT_TRUE(std::isnan(find(1)->level));
    EXPECT_EQ(find(98), nullptr);
    EXPECT_EQ(client->order_index["BNBUSDT"].size(), 1u);
  }
  // Removing the file first means the read-back below sees only what save_local_state wrote.
  std::remove((folder.path() + "main_meta.bin").c_str());
  client->save_local_state();
  std::string text;
  ASSERT_TRUE(read_file(folder.path() + "main_meta.bin", text));
  auto back = nlohmann::json::parse(text);
  // Orders 99 and 1 are written, in list order, so order 1 is second. Its NaN level is left out.
  ASSERT_EQ(back["orders"].size(), 2u);  // only orders with metadata
  for (const auto& o : back["orders"]) EXPECT_FALSE(o.contains("target_price"));
  EXPECT_EQ(back["orders"][1]["orderId"], 1);
  EXPECT_EQ(back["orders"][1]["base"], 64000.0);
  EXPECT_FALSE(back["orders"][1].contains("level"));
  EXPECT_EQ(text.find("vx-sim-secret"), std::string::npos);
  EXPECT_EQ(text.find("vx-sim-key"), std::string::npos);
}

// With no order carrying metadata, saving creates no file. An existing empty list is left byte for
// byte.
TEST_F(AccountTest, NoMetadataFileWithoutQualifyingOrders) {
  client->set_account(real("plain"));
  ASSERT_TRUE(orders_arrived(6));
  client->save_local_state();
  EXPECT_FALSE(file_exists(folder.path() + "plain_meta.bin"));
  ASSERT_TRUE(write_file_atomic(folder.path() + "plain_meta.bin", "{\"orders\":[]}"));
  client->save_local_state();
  std::string text;
  read_file(folder.path() + "plain_meta.bin", text);
  EXPECT_EQ(text, "{\"orders\":[]}");
}

TEST_F(AccountTest, MalformedMetadataMergesNothing) {
  // An empty file, text that is not JSON, and handled given as a string instead of a bool: each is
  // expected to merge nothing.
  for (const char* bad : {"", "not json", "{\"orders\":[{\"orderId\":1,\"handled\":\"yes\"}]}"}) {
    ASSERT_TRUE(write_file_atomic(folder.path() + "m_meta.bin", bad));
    client->set_account(real("m"));
    ASSERT_TRUE(orders_arrived(6));
    std::this_thread::sleep_for(50ms);
    auto lock = client->test_lock_account();
    EXPECT_EQ(client->orders.size(), 6u) << bad;
    EXPECT_FALSE(find(1)->handled) << bad;
  }
}

TEST_F(AccountTest, WrongSecretLeavesTheAccountEmpty) {
  client->set_account(real("main", "wrong"));
  // Waiting for two history requests shows the sync ran with the bad signature before state is
  // checked.
  ASSERT_TRUE(wait_until([&] { return sim->requests("/api/v3/allOrders") >= 2; }));
  std::this_thread::sleep_for(100ms);
  auto lock = client->test_lock_account();
  EXPECT_TRUE(client->balances.empty());
  EXPECT_TRUE(client->orders.empty());
  EXPECT_DOUBLE_EQ(client->usdt, 0);
}

TEST_F(AccountTest, OnlyTheLastSwitchLands) {
  SimFault slow;
  slow.delay_ms = 300;
  // Delaying the account route keeps the first switch's reply in flight while the second switch
  // happens.
  sim->set_fault("/api/v3/account", slow);
  client->set_account(real("first"));
  std::this_thread::sleep_for(50ms);
  client->set_account(real("second", "wrong"));  // its syncs fail
  // After the delay, the first account's late reply must not fill the second, whose own syncs
  // fail.
  std::this_thread::sleep_for(1500ms);
  auto lock = client->test_lock_account();
  EXPECT_EQ(client->account_name, "second");
  EXPECT_TRUE(client->balances.empty());
  EXPECT_TRUE(client->orders.empty());
}

TEST_F(AccountTest, SecretsAppearInNoLogAndNoRequestTarget) {
  // Stderr is captured across the switch and a save, so any logging there is checked for the key
  // and secret.
  testing::internal::CaptureStderr();
  client->set_account(real("main"));
  ASSERT_TRUE(orders_arrived(6));
  client->save_local_state();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("vx-sim-secret"), std::string::npos);
  EXPECT_EQ(err.find("vx-sim-key"), std::string::npos);
  for (const auto& r : sim->request_log()) EXPECT_EQ(r.target.find("vx-sim-secret"), std::string::npos);
}

TEST_F(AccountTest, SyncWithoutServerLeavesDataAsItWas) {
  // With the server stopped before the switch, every request fails and nothing is filled in.
  sim->stop();
  client->set_account(real("offline"));
  std::this_thread::sleep_for(300ms);
  auto lock = client->test_lock_account();
  EXPECT_TRUE(client->orders.empty());
  EXPECT_TRUE(client->balances.empty());
}
