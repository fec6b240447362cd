// Simulated orders of a test account: balances after each step, the fill rule, cancel, clear,
// reset, refusals, order ids, the account file and its failure cases.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <thread>

#include "exchange/account_files.h"
#include "exchange/binance_client.h"
#include "shell/files.h"
#include "shell/platform.h"
#include "tests/support/wait_until.h"

namespace fs = std::filesystem;

namespace {

class Simulation : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vx-sim-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    set_exe_dir_override(dir.string());
  }
  void TearDown() override {
    set_exe_dir_override("");
    fs::remove_all(dir);
  }

  // A client on the test account "Sim" with the given USDT and balances already saved.
  void open_account(BinanceClient& c, double usdt, std::vector<Balance> balances) {
    c.set_account(AccountKeys{"Sim", "", "", true});
    auto lock = c.test_lock_account();
    c.usdt = usdt;
    c.balances = std::move(balances);
    ASSERT_TRUE(c.save_local_state());
  }

  double free_of(BinanceClient& c, const std::string& asset) {
    auto lock = c.test_lock_account();
    for (auto& b : c.balances)
      if (b.asset == asset) return b.free;
    return -1;
  }
  double locked_of(BinanceClient& c, const std::string& asset) {
    auto lock = c.test_lock_account();
    for (auto& b : c.balances)
      if (b.asset == asset) return b.locked;
    return -1;
  }
  std::string file_text(const std::string& name) {
    std::string text;
    read_file((dir / name).string(), text);
    return text;
  }
  // The texts of the files kept aside as `name` + ".bad-…".
  std::vector<std::string> kept_aside_texts(const std::string& name) {
    std::vector<std::string> texts;
    for (auto& e : fs::directory_iterator(dir)) {
      const std::string file = e.path().filename().string();
      if (file.rfind(name + ".bad-", 0) == 0) texts.push_back(file_text(file));
    }
    return texts;
  }
  // The real account "Real" holding order 1 of BTCUSDT, as its sync leaves it, without the network.
  void open_real_account(BinanceClient& c) {
    auto lock = c.test_lock_account();
    c.account_name = "Real";
    c.local_simulation = false;
    Order order;
    order.order_id = 1;
    order.symbol = "BTCUSDT";
    c.orders = {order};
  }

  fs::path dir;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool market(BinanceClient& c, const char* side, double amount, double price, std::string* why = nullptr,
            const std::string& strategy = "") {
  return c.place_local_market_order("BTCUSDT", side, amount, price, strategy, 0, kNaN, kNaN, 0, why);
}
bool limit(BinanceClient& c, const char* side, double amount, double price, const std::string& strategy = "") {
  return c.place_local_limit_order("BTCUSDT", side, amount, price, strategy, 0, kNaN, kNaN, 0);
}

}  // namespace

TEST_F(Simulation, NewTestAccountFileHasTheDefaultStateByteForByte) {
  create_local_account_file("Fresh");
  EXPECT_EQ(file_text("Fresh_test.bin"),
            "{\n"
            "    \"balances\": [\n"
            "        {\n"
            "            \"asset\": \"BTC\",\n"
            "            \"free\": 10000.0,\n"
            "            \"locked\": 0.0\n"
            "        },\n"
            "        {\n"
            "            \"asset\": \"ETH\",\n"
            "            \"free\": 10000.0,\n"
            "            \"locked\": 0.0\n"
            "        }\n"
            "    ],\n"
            "    \"orders\": [],\n"
            "    \"usdt\": 10000.0\n"
            "}");
  // An existing file is never replaced, and a hostile title stays inside the data folder.
  write_file_atomic((dir / "Fresh_test.bin").string(), "{\"usdt\": 5.0}");
  create_local_account_file("Fresh");
  EXPECT_EQ(file_text("Fresh_test.bin"), "{\"usdt\": 5.0}");
  create_local_account_file("../escape");
  EXPECT_TRUE(fs::exists(dir / "_._escape_test.bin"));
  EXPECT_FALSE(fs::exists(dir.parent_path() / "escape_test.bin"));
}

TEST_F(Simulation, MarketOrdersMoveFundsWithTheToleranceRule) {
  struct Step {
    const char* side;
    double amount, price;
    bool placed;
    double usdt_after, btc_after;
  };
  // USDT 100 and 1 BTC to start.
  const Step steps[] = {
      {"BUY", 0.002, 50000, true, 0, 1.002},                      // cost exactly 100
      {"BUY", 0.001, 1000, false, 0, 1.002},                      // nothing left
      {"SELL", 1.0020000001, 100, true, 100.2, 0},                // 1e-10 over: trimmed to what is free
      {"SELL", 0.1, 100, false, 100.2, 0},                        // nothing free
      {"BUY", 100.2000000005 / 50000, 50000, true, 0, 0.002004},  // 5e-10 over: spends exactly all
  };
  BinanceClient c;
  open_account(c, 100, {{"BTC", 1, 0}});
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.side) + " " + std::to_string(s.amount));
    EXPECT_EQ(market(c, s.side, s.amount, s.price), s.placed);
    auto lock = c.test_lock_account();
    EXPECT_NEAR(c.usdt, s.usdt_after, 1e-9);
    EXPECT_NEAR(c.balances[0].free, s.btc_after, 1e-12);
  }
  // A buy costing 100.001 with 100 available is refused.
  BinanceClient d;
  open_account(d, 100, {});
  std::string why;
  EXPECT_FALSE(market(d, "BUY", 100.001 / 50000, 50000, &why));
  EXPECT_EQ(why, "Not enough USDT.");
}

TEST_F(Simulation, MarketOrderPriceComesFromChartTickerOrLastCandle) {
  BinanceClient c;
  open_account(c, 1e6, {});
  {
    auto lock = c.test_lock_candles();
    c.symbol = "BTCUSDT";
    c.candles.push_back(Candle{0, 1, 1, 1, 40000, 1});
  }
  EXPECT_TRUE(market(c, "BUY", 1, 0));  // last candle's close
  EXPECT_DOUBLE_EQ(c.orders.front().price, 40000);
  c.current_price = 41000;
  EXPECT_TRUE(market(c, "BUY", 1, -1));
  EXPECT_DOUBLE_EQ(c.orders.front().price, 41000);
  {
    auto lock = c.test_lock_tickers();
    c.ticker_map["ETHUSDT"] = TickerQuote{2000, 0};
  }
  EXPECT_TRUE(c.place_local_market_order("ETHUSDT", "BUY", 2, 0, "", 0, kNaN, kNaN, 0));
  EXPECT_DOUBLE_EQ(c.orders.front().price, 2000);
  std::string why;
  EXPECT_FALSE(c.place_local_market_order("SOLUSDT", "BUY", 1, 0, "", 0, kNaN, kNaN, 0, &why));
  EXPECT_EQ(why, "No current price is known for SOLUSDT.");
}

// A switch sets the chart's new symbol and its price together, under the candle lock. A price
// read for a symbol while the chart switches back and forth is that symbol's own, never the
// other's: for a market order of the test account and for the runner's read alike.
TEST_F(Simulation, PriceReadWhileTheChartSwitchesIsTheSymbolsOwn) {
  BinanceClient c;
  open_account(c, 1e9, {});
  {
    auto lock = c.test_lock_tickers();
    c.ticker_map["BTCUSDT"] = TickerQuote{100, 0};  // off the chart, its ticker prices BTCUSDT
  }
  std::atomic<bool> done{false};
  std::thread switches([&] {
    for (bool btc = false; !done; btc = !btc) {
      auto lock = c.test_lock_candles();
      c.symbol = btc ? "BTCUSDT" : "ETHUSDT";
      c.current_price = btc ? 100.0f : 2000.0f;
    }
  });
  int foreign_reads = 0, foreign_fills = 0;
  for (int i = 0; i < 200000; ++i)
    if (double p = c.chart_price("BTCUSDT"); p != 0 && p != 100) ++foreign_reads;
  for (int i = 0; i < 300; ++i) {
    if (!market(c, "BUY", 0.001, 0)) {
      ADD_FAILURE() << "the market order was refused";
      break;
    }
    auto lock = c.test_lock_account();
    if (c.orders.front().price != 100) ++foreign_fills;
  }
  done = true;
  switches.join();
  EXPECT_EQ(foreign_reads, 0) << "chart_price gave ETHUSDT's price for BTCUSDT";
  EXPECT_EQ(foreign_fills, 0) << "market orders of BTCUSDT filled at ETHUSDT's price";
}

TEST_F(Simulation, RefusedInputsChangeNothing) {
  BinanceClient c;
  open_account(c, 1000, {{"BTC", 1, 0}});
  const std::string before = file_text("Sim_test.bin");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* side;
    double amount, price;
    bool limit_order;
    const char* reason;
  } cases[] = {
      {"BUY", 0, 100, false, "The amount must be a positive number."},
      {"BUY", -1, 100, false, "The amount must be a positive number."},
      {"BUY", kNaN, 100, false, "The amount must be a positive number."},
      {"BUY", inf, 100, true, "The amount must be a positive number."},
      {"BUY", 1, kNaN, false, "The price must be a number."},
      {"BUY", 1, 0, true, "The limit price must be a positive number."},
      {"SELL", 1, -5, true, "The limit price must be a positive number."},
      {"HOLD", 1, 100, false, "The side must be BUY or SELL."},
      {"SELL", 2, 100, true, "Not enough BTC."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.side) + " " + std::to_string(k.amount) + " @ " + std::to_string(k.price));
    std::string why;
    bool placed = k.limit_order ? c.place_local_limit_order("BTCUSDT", k.side, k.amount, k.price, "", 0, kNaN, kNaN, 0, &why)
                                : c.place_local_market_order("BTCUSDT", k.side, k.amount, k.price, "", 0, kNaN, kNaN, 0, &why);
    EXPECT_FALSE(placed);
    EXPECT_EQ(why, k.reason);
  }
  EXPECT_TRUE(c.orders.empty());
  EXPECT_EQ(c.usdt, 1000);
  EXPECT_EQ(file_text("Sim_test.bin"), before);

  // A real account never places anything.
  BinanceClient real;
  real.set_account(AccountKeys{"Real", "k", "s", false});
  std::string why;
  EXPECT_FALSE(real.place_local_market_order("BTCUSDT", "BUY", 1, 100, "", 0, kNaN, kNaN, 0, &why));
  EXPECT_FALSE(real.place_local_limit_order("BTCUSDT", "BUY", 1, 100, "", 0, kNaN, kNaN, 0));
  EXPECT_TRUE(real.orders.empty());
}

TEST_F(Simulation, LimitBuyReservesAndFillsAtTheLimitInSinglePrecision) {
  BinanceClient c;
  open_account(c, 5000, {{"BTC", 0, 0}});
  ASSERT_TRUE(limit(c, "BUY", 0.1, 30000));
  EXPECT_DOUBLE_EQ(c.usdt, 2000);  // reserved at once
  // Short of the limit: nothing. One f32 step above 30000 is 30000.001953125.
  EXPECT_FALSE(c.fill_limit_orders("BTCUSDT", std::nextafter(30000.0f, 40000.0f)));
  EXPECT_FALSE(c.fill_limit_orders("ETHUSDT", 100.0f));  // another symbol
  EXPECT_TRUE(c.fill_limit_orders("BTCUSDT", 30000.0f));  // at the limit
  const Order& o = c.orders.front();
  EXPECT_FALSE(o.active);
  EXPECT_TRUE(o.filled);
  EXPECT_DOUBLE_EQ(o.price, 30000);
  EXPECT_DOUBLE_EQ(free_of(c, "BTC"), 0.1);
  EXPECT_DOUBLE_EQ(c.usdt, 2000);
  EXPECT_FALSE(c.fill_limit_orders("BTCUSDT", 1.0f));  // filled once only
}

TEST_F(Simulation, LimitSellLocksAndFillsBeyondTheLimit) {
  BinanceClient c;
  open_account(c, 0, {{"BTC", 2, 0}});
  ASSERT_TRUE(limit(c, "SELL", 2, 50000.1));
  EXPECT_DOUBLE_EQ(free_of(c, "BTC"), 0);
  EXPECT_DOUBLE_EQ(locked_of(c, "BTC"), 2);
  // 50000.1 is not representable in f32: the comparison uses the rounded limit on both sides.
  EXPECT_FALSE(c.fill_limit_orders("BTCUSDT", 49999.0f));
  EXPECT_TRUE(c.fill_limit_orders("BTCUSDT", static_cast<float>(50000.1)));
  EXPECT_DOUBLE_EQ(c.usdt, 50000.1 * 2);
  EXPECT_DOUBLE_EQ(locked_of(c, "BTC"), 0);
}

TEST_F(Simulation, CancelReturnsTheReservationOfEachKind) {
  BinanceClient c;
  open_account(c, 5000, {{"BTC", 1, 0}});
  ASSERT_TRUE(limit(c, "BUY", 0.1, 30000));
  ASSERT_TRUE(limit(c, "SELL", 0.5, 90000));
  const int64_t sell_id = c.orders[0].order_id, buy_id = c.orders[1].order_id;
  EXPECT_TRUE(c.cancel_local_order(buy_id));
  EXPECT_DOUBLE_EQ(c.usdt, 5000);
  EXPECT_TRUE(c.cancel_local_order(sell_id));
  EXPECT_DOUBLE_EQ(free_of(c, "BTC"), 1);
  EXPECT_DOUBLE_EQ(locked_of(c, "BTC"), 0);
  EXPECT_TRUE(c.orders[0].canceled);
  EXPECT_FALSE(c.cancel_local_order(sell_id));  // no longer active
  EXPECT_FALSE(c.cancel_local_order(12345));    // unknown id
  EXPECT_FALSE(c.fill_limit_orders("BTCUSDT", 1.0f));
}

TEST_F(Simulation, ClearKeepsActiveOrdersAndResetCancelsThemFirst) {
  BinanceClient c;
  open_account(c, 5000, {{"BTC", 1, 0}});
  ASSERT_TRUE(market(c, "BUY", 0.01, 30000));
  ASSERT_TRUE(limit(c, "BUY", 0.1, 30000));
  ASSERT_TRUE(limit(c, "SELL", 0.5, 90000));
  EXPECT_TRUE(c.clear_local_orders());
  ASSERT_EQ(c.orders.size(), 2u);  // the two open limit orders stay cancellable
  EXPECT_DOUBLE_EQ(c.usdt, 5000 - 300 - 3000);
  EXPECT_TRUE(c.cancel_local_order(c.orders[1].order_id));
  EXPECT_DOUBLE_EQ(c.usdt, 5000 - 300);

  EXPECT_TRUE(c.reset_local_balances());
  EXPECT_DOUBLE_EQ(c.usdt, 1000);
  EXPECT_DOUBLE_EQ(free_of(c, "BTC"), 1000);
  EXPECT_DOUBLE_EQ(locked_of(c, "BTC"), 0);
  EXPECT_TRUE(c.orders[0].canceled);
  // The reset's canceled sell can neither fill nor be canceled into a negative lock.
  EXPECT_FALSE(c.fill_limit_orders("BTCUSDT", 1e6f));
  EXPECT_FALSE(c.cancel_local_order(c.orders[0].order_id));
  EXPECT_DOUBLE_EQ(locked_of(c, "BTC"), 0);
  EXPECT_DOUBLE_EQ(c.usdt, 1000);
}

TEST_F(Simulation, OrderIdsStayUniqueWithinAMillisecondAndAcrossRestarts) {
  std::set<int64_t> ids;
  {
    BinanceClient c;
    open_account(c, 1e9, {});
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(market(c, "BUY", 0.001, 100));
    for (const auto& o : c.orders) ids.insert(o.order_id);
    EXPECT_EQ(ids.size(), 50u);
  }
  BinanceClient again;
  again.set_account(AccountKeys{"Sim", "", "", true});
  ASSERT_EQ(again.orders.size(), 50u);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(market(again, "BUY", 0.001, 100));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(ids.insert(again.orders[i].order_id).second);
}

TEST_F(Simulation, StateSurvivesARestartWithTheFilesKeyForms) {
  {
    BinanceClient c;
    open_account(c, 5000, {{"BTC", 1, 0}});
    ASSERT_TRUE(c.place_local_limit_order("BTCUSDT", "BUY", 0.1, 30000, "Grid", 7, 29000, kNaN, 0));
  }
  const std::string text = file_text("Sim_test.bin");
  EXPECT_NE(text.find("\"base\": 29000.0"), std::string::npos);
  EXPECT_EQ(text.find("\"level\""), std::string::npos);  // NaN is left out
  EXPECT_NE(text.find("\"target_price\": 30000.0"), std::string::npos);
  BinanceClient c;
  c.set_account(AccountKeys{"Sim", "", "", true});
  ASSERT_EQ(c.orders.size(), 1u);
  EXPECT_EQ(c.orders[0].strategy_name, "Grid");
  EXPECT_EQ(c.orders[0].strategy_id, 7u);
  EXPECT_TRUE(std::isnan(c.orders[0].level));
  EXPECT_DOUBLE_EQ(c.usdt, 2000);
  EXPECT_TRUE(c.fill_limit_orders("BTCUSDT", 29999.0f));
}

TEST_F(Simulation, UnreadableFileIsKeptAsideAndReported) {
  // Besides malformed text: numbers that fit no 64-bit integer field (a time of 7e19, negative
  // ids) are refused like a member of the wrong type.
  const char* bad_files[] = {"",
                             "   \n",
                             "[1,2]",
                             "{\"usdt\": ",
                             "{\"orders\": [{\"symbol\": 5}]}",
                             "{\"orders\": [{\"symbol\": \"BTCUSDT\", \"time\": 7e19}]}",
                             "{\"orders\": [{\"symbol\": \"BTCUSDT\", \"orderId\": -1e300}]}",
                             "{\"orders\": [{\"symbol\": \"BTCUSDT\", \"parent_order_id\": 9223372036854775808}]}",
                             "{\"orders\": [{\"symbol\": \"BTCUSDT\", \"strategy_id\": -5}]}",
                             "{\"orders\": [{\"symbol\": \"BTCUSDT\", \"strategy_id\": 2e19}]}"};
  for (const char* bad : bad_files) {
    SCOPED_TRACE(bad);
    for (auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    write_file_atomic((dir / "Sim_test.bin").string(), bad);
    BinanceClient c;
    c.set_account(AccountKeys{"Sim", "", "", true});
    EXPECT_DOUBLE_EQ(c.usdt, 10000);
    EXPECT_FALSE(c.local_state_error.empty());
    EXPECT_EQ(kept_aside_texts("Sim_test.bin"), std::vector<std::string>{bad});
  }
  // A member that is absent or holds no number takes its default; the load succeeds.
  write_file_atomic((dir / "Sim_test.bin").string(), "{\"usdt\": \"x\", \"balances\": [{\"asset\": \"BTC\"}]}");
  BinanceClient c;
  c.set_account(AccountKeys{"Sim", "", "", true});
  EXPECT_TRUE(c.local_state_error.empty());
  EXPECT_DOUBLE_EQ(c.usdt, 10000);
  ASSERT_EQ(c.balances.size(), 1u);
  EXPECT_EQ(c.balances[0].free, 0);
}

// Whole numbers written as floats by other JSON writers stay readable.
TEST_F(Simulation, IntegralFloatsInRangeAreRead) {
  write_file_atomic((dir / "Sim_test.bin").string(),
                    "{\"orders\": [{\"symbol\": \"BTCUSDT\", \"time\": 1.7e12, \"orderId\": 5.0, "
                    "\"strategy_id\": 1.8e19}]}");
  BinanceClient c;
  c.set_account(AccountKeys{"Sim", "", "", true});
  EXPECT_TRUE(c.local_state_error.empty()) << c.local_state_error;
  ASSERT_EQ(c.orders.size(), 1u);
  EXPECT_EQ(c.orders[0].time, 1'700'000'000'000);
  EXPECT_EQ(c.orders[0].order_id, 5);
  EXPECT_EQ(c.orders[0].strategy_id, 18'000'000'000'000'000'000u);
}

// A "_test.bin" or "_meta.bin" that exists but can't be read (a folder in its place) is never
// taken for "no file": it is kept aside and reported, and saving goes on beside it.
TEST_F(Simulation, UnreadableAccountFilesAreKeptAside) {
  auto kept_aside = [&](const std::string& name) {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind(name + ".bad-", 0) == 0 && fs::exists(e.path() / "inside")) ++n;
    return n;
  };
  fs::create_directories(dir / "Sim_test.bin" / "inside");
  BinanceClient test;
  test.set_account(AccountKeys{"Sim", "", "", true});
  EXPECT_NE(test.local_state_error.find("kept as"), std::string::npos) << test.local_state_error;
  EXPECT_EQ(kept_aside("Sim_test.bin"), 1);

  fs::create_directories(dir / "Real_meta.bin" / "inside");
  BinanceClient real;
  open_real_account(real);
  testing::internal::CaptureStderr();
  real.merge_order_meta();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("order metadata file could not be read"), std::string::npos) << err;
  EXPECT_EQ(kept_aside("Real_meta.bin"), 1);
  EXPECT_TRUE(real.mark_order_handled(1, "Grid"));
  EXPECT_NE(file_text("Real_meta.bin").find("\"Grid\""), std::string::npos);
}

// A "_meta.bin" that reads but holds no order list of the right form is kept aside like an
// unreadable one: the next save would otherwise replace the user's strategy links.
TEST_F(Simulation, MalformedMetaFileIsKeptAsideAndReported) {
  const char* bad_files[] = {"{\"orders\": [", "[1, 2]", "{\"orders\": 5}",
                             "{\"orders\": [{\"orderId\": 1, \"strategy_name\": 5}]}"};
  for (const char* bad : bad_files) {
    SCOPED_TRACE(bad);
    for (auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    write_file_atomic((dir / "Real_meta.bin").string(), bad);
    BinanceClient real;
    open_real_account(real);
    testing::internal::CaptureStderr();
    real.merge_order_meta();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("order metadata file"), std::string::npos) << err;
    EXPECT_NE(real.local_state_error.find("kept as"), std::string::npos) << real.local_state_error;
    EXPECT_EQ(kept_aside_texts("Real_meta.bin"), std::vector<std::string>{bad});
    EXPECT_TRUE(real.mark_order_handled(1, "Grid"));
    EXPECT_NE(file_text("Real_meta.bin").find("\"Grid\""), std::string::npos);
  }
}

// The JSON writer refuses text that is not UTF-8; a strategy name is written with replacement
// characters instead, so that an order in memory is never missing from the file.
TEST_F(Simulation, StrategyNamesThatAreNotUtf8AreWrittenWithReplacement) {
  const std::string name = "Grid\xff\xfe";
  const std::string replaced = "Grid\xef\xbf\xbd\xef\xbf\xbd";
  {
    BinanceClient c;
    open_account(c, 10000, {{"BTC", 1, 0}});
    std::string why;
    EXPECT_TRUE(market(c, "BUY", 0.1, 20000, &why, name)) << why;
    EXPECT_DOUBLE_EQ(c.usdt, 8000);
  }
  BinanceClient again;
  again.set_account(AccountKeys{"Sim", "", "", true});
  EXPECT_DOUBLE_EQ(again.usdt, 8000);
  ASSERT_EQ(again.orders.size(), 1u);
  EXPECT_EQ(again.orders[0].strategy_name, replaced);

  BinanceClient real;
  open_real_account(real);
  EXPECT_TRUE(real.mark_order_handled(1, name));
  EXPECT_NE(file_text("Real_meta.bin").find(replaced), std::string::npos);
}

// Once the new file has been moved into place the change is saved; a failed flush of the folder
// only means it might not survive a power cut, which is said, not undone.
TEST_F(Simulation, AFolderFlushFailureAfterTheMoveKeepsTheChange) {
  BinanceClient c;
  open_account(c, 5000, {{"BTC", 1, 0}});
  struct FailingFolderSync {
    FailingFolderSync() {
      set_folder_sync_for_tests([](const std::string&) {
        errno = EIO;
        return false;
      });
    }
    ~FailingFolderSync() { set_folder_sync_for_tests(nullptr); }
  };
  std::string why, err;
  bool placed = false;
  {
    FailingFolderSync failing;
    testing::internal::CaptureStderr();
    placed = market(c, "BUY", 0.01, 30000, &why);
    err = testing::internal::GetCapturedStderr();
  }
  EXPECT_TRUE(placed) << why;
  EXPECT_DOUBLE_EQ(c.usdt, 4700);
  EXPECT_EQ(c.orders.size(), 1u);
  EXPECT_NE(file_text("Sim_test.bin").find("\"usdt\": 4700.0"), std::string::npos) << "memory and file agree";
  EXPECT_NE(err.find("Flushing the folder"), std::string::npos) << err;
}

TEST_F(Simulation, FailedSaveUndoesTheChangeAndKeepsTheOldFile) {
  BinanceClient c;
  open_account(c, 5000, {{"BTC", 1, 0}});
  const std::string before = file_text("Sim_test.bin");
  // The temporary file's name is taken by a folder: every write fails.
  fs::create_directory(dir / "Sim_test.bin.tmp");
  std::string why;
  EXPECT_FALSE(market(c, "BUY", 0.01, 30000, &why));
  EXPECT_EQ(why, "The account file could not be written; nothing was changed.");
  EXPECT_FALSE(c.place_local_limit_order("BTCUSDT", "BUY", 0.01, 30000, "", 0, kNaN, kNaN, 0));
  EXPECT_DOUBLE_EQ(c.usdt, 5000);
  EXPECT_TRUE(c.orders.empty());
  EXPECT_EQ(file_text("Sim_test.bin"), before);

  // A fill that can't be written is undone and happens with the next price once it can.
  fs::remove(dir / "Sim_test.bin.tmp");
  ASSERT_TRUE(limit(c, "BUY", 0.1, 30000));
  fs::create_directory(dir / "Sim_test.bin.tmp");
  EXPECT_FALSE(c.fill_limit_orders("BTCUSDT", 29000.0f));
  EXPECT_TRUE(c.orders[0].active);
  fs::remove(dir / "Sim_test.bin.tmp");
  EXPECT_TRUE(c.fill_limit_orders("BTCUSDT", 29000.0f));
  EXPECT_NE(file_text("Sim_test.bin").find("\"filled\": true"), std::string::npos);
}

TEST_F(Simulation, ForgetOrderIsCalledOutsideTheAccountLock) {
  BinanceClient c;
  open_account(c, 10000, {{"BTC", 1, 0}});
  std::vector<std::pair<std::string, int64_t>> forgotten;
  std::atomic<bool> lock_was_free{true};
  c.forget_order = [&](const std::string& name, int64_t id) {
    // Another thread must be able to take the account lock right now; under the lock it
    // would time out (and a real Lua engine taking its own lock would deadlock).
    // (Tried for a while, not a number of times: another short holder may be kept off its core
    // by a loaded machine.)
    auto other = std::async(std::launch::async, [&] {
      auto lock = c.test_lock_account(std::defer_lock);
      return wait_until([&] { return lock.try_lock(); }, std::chrono::seconds(2));
    });
    if (!other.get()) lock_was_free = false;
    forgotten.emplace_back(name, id);
  };
  ASSERT_TRUE(limit(c, "BUY", 0.1, 30000, "Grid"));
  ASSERT_TRUE(limit(c, "BUY", 0.1, 20000));  // manual: nothing to forget
  const int64_t grid_id = c.orders[1].order_id;
  EXPECT_TRUE(c.fill_limit_orders("BTCUSDT", 10000.0f));
  ASSERT_EQ(forgotten.size(), 1u);
  EXPECT_EQ(forgotten[0], std::make_pair(std::string("Grid"), grid_id));
  ASSERT_TRUE(market(c, "BUY", 0.001, 100, nullptr, "Scalper"));
  EXPECT_TRUE(c.clear_local_orders());
  EXPECT_EQ(forgotten.size(), 3u);  // the filled Grid order and the Scalper order
  EXPECT_TRUE(lock_was_free);
}

// What the pages and the strategy runner read through the client's copies.
TEST_F(Simulation, ReadsCopyOrdersOfASymbolFundsAndLivePrices) {
  BinanceClient c;
  open_account(c, 10000, {{"ETH", 2, 0}});
  c.set_chart_market({"BTCUSDT", "1m", {"ETHUSDT"}});
  ASSERT_TRUE(limit(c, "BUY", 0.1, 30000, "Grid"));
  ASSERT_TRUE(c.place_local_limit_order("ETHUSDT", "SELL", 1, 3000, "", 0, kNaN, kNaN, 0));
  ASSERT_TRUE(limit(c, "BUY", 0.1, 20000));

  const std::vector<Order> btc = c.orders_of("BTCUSDT");
  ASSERT_EQ(btc.size(), 2u);  // newest first, the ETH order left out
  EXPECT_DOUBLE_EQ(btc[0].price, 20000);
  EXPECT_EQ(c.order_strategy(btc[1].order_id), "Grid");
  EXPECT_EQ(c.order_strategy(-1), "");
  EXPECT_TRUE(c.orders_of("SOLUSDT").empty());
  const AccountFunds funds = c.funds();
  EXPECT_DOUBLE_EQ(funds.usdt, 10000 - 3000 - 2000);
  EXPECT_EQ(c.with_account([](const AccountView& a) { return a.orders.size(); }), 3u);
  EXPECT_TRUE(c.is_local_simulation());
  EXPECT_EQ(c.active_account(), "Sim");

  // A ticker's price wins; the chart symbol falls back to the current price; others have none.
  c.handle_stream_message(R"({"stream":"ethusdt@ticker","data":{"s":"ETHUSDT","c":"2500","P":"1.5"}})");
  c.current_price = 61000;
  struct Case {
    const char* symbol;
    double price;
  } cases[] = {{"ETHUSDT", 2500}, {"BTCUSDT", 61000}, {"SOLUSDT", 0}};
  for (const Case& k : cases) EXPECT_DOUBLE_EQ(c.live_price(k.symbol), k.price) << k.symbol;
  ASSERT_TRUE(c.ticker_quote("ETHUSDT").has_value());
  EXPECT_FLOAT_EQ(c.ticker_quote("ETHUSDT")->change_pct, 1.5f);
  EXPECT_FALSE(c.ticker_quote("BTCUSDT").has_value());
}
