// Interval and symbol switches: stored at once, one at a time, never undone by a stale thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

#include "shell/accounts.h"
#include "shell/app_state.h"
#include "shell/platform.h"
#include "views/market_client_binding.h"
#include "views/market_switch.h"

namespace {

// Fake client callbacks record what a switch does. The switch thread calls them, so they lock m.
struct SwitchFixture : ::testing::Test {
  void SetUp() override {
    // The test name in the path gives each test a fresh directory with no app_state.txt yet.
    // SameValueDoesNothing relies on that.
    dir = std::filesystem::temp_directory_path() /
          ("vx_switch_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    set_exe_dir_override(dir.string() + "/");
    // The client reports whatever symbol and interval the fixture holds. A symbol switch keeps
    // that interval.
    client.market = [this](std::string& s, std::string& i) {
      std::lock_guard<std::mutex> lock(m);
      s = client_symbol;
      i = client_interval;
    };
    client.sync_history = [this](const std::string& s, const std::string& i) {
      std::lock_guard<std::mutex> lock(m);
      syncs.emplace_back(s, i);
    };
    // Tests read writes straight after the switch call, before wait_idle, without a lock.
    writer = [this](int32_t index, MarketField field, const std::string& value) {
      writes.push_back({index, field, value});
    };
  }
  void TearDown() override {
    // Any switch thread finishes before the directory it may save into is removed.
    sw.wait_idle();
    set_exe_dir_override("");
    std::filesystem::remove_all(dir);
  }
  // This returns a copy taken under the lock, so a thread still writing cannot race the
  // comparison.
  std::vector<std::pair<std::string, std::string>> synced() {
    std::lock_guard<std::mutex> lock(m);
    return syncs;
  }

  struct Write {
    int32_t index;
    MarketField field;
    std::string value;
  };
  std::filesystem::path dir;
  AppState state;
  MarketSwitch sw;
  MarketSwitchTarget client;
  AccountMarketWriter writer;
  std::mutex m;
  std::string client_symbol = "BTCUSDT", client_interval = "15m";
  std::vector<std::pair<std::string, std::string>> syncs;
  std::vector<Write> writes;
  // This is set by on_symbol_change when the chart has to be fitted again.
  bool fit = false;
};

TEST_F(SwitchFixture, IntervalSwitchStoresThenReloadsOnAThread) {
  state.active_account = 1;
  // active_account is 1, so the writer is called with index 1.
  change_interval("1h", state, client, writer, sw);
  EXPECT_EQ(state.interval, "1h");
  EXPECT_TRUE(std::filesystem::exists(dir / "app_state.txt"));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].index, 1);
  EXPECT_EQ(writes[0].field, MarketField::Interval);
  EXPECT_EQ(writes[0].value, "1h");
  // The history reload runs on the switch's thread, so it shows up only after wait_idle.
  sw.wait_idle();
  EXPECT_EQ(synced(), (std::vector<std::pair<std::string, std::string>>{{"BTCUSDT", "1h"}}));
  EXPECT_FALSE(sw.busy());
}

TEST_F(SwitchFixture, SymbolSwitchAsksForAFitAndKeepsTheClientsInterval) {
  client_interval = "4h";
  on_symbol_change("ETHUSDT", state, fit, client, writer, sw);
  EXPECT_TRUE(fit);
  EXPECT_EQ(state.symbol, "ETHUSDT");
  EXPECT_TRUE(writes.empty()) << "no active account";
  sw.wait_idle();
  // The reload pairs the new symbol with the client's 4h, not with state.interval.
  EXPECT_EQ(synced(), (std::vector<std::pair<std::string, std::string>>{{"ETHUSDT", "4h"}}));
}

TEST_F(SwitchFixture, SameValueDoesNothing) {
  change_interval("15m", state, client, writer, sw);
  on_symbol_change("BTCUSDT", state, fit, client, writer, sw);
  EXPECT_FALSE(sw.busy());
  EXPECT_FALSE(fit);
  // A no-op switch does not save the app state, start a thread or write to an account.
  EXPECT_FALSE(std::filesystem::exists(dir / "app_state.txt"));
  EXPECT_TRUE(writes.empty());
}

TEST_F(SwitchFixture, SecondSwitchWhileOneRunsIsDropped) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // The hook blocks the switch thread until release, so the first switch stays busy.
  sw.thread_start_hook = [gate] { gate.wait(); };
  state.active_account = 0;
  change_interval("1h", state, client, writer, sw);
  change_interval("4h", state, client, writer, sw);
  on_symbol_change("ETHUSDT", state, fit, client, writer, sw);
  // Only the first change went through. Both later calls were dropped without touching state, fit
  // or writes.
  EXPECT_EQ(state.interval, "1h");
  EXPECT_EQ(state.symbol, "BTCUSDT");
  EXPECT_FALSE(fit);
  EXPECT_EQ(writes.size(), 1u);
  release.set_value();
  sw.wait_idle();
  EXPECT_EQ(synced().size(), 1u);
  // Once wait_idle returns, a new switch is taken again.
  change_interval("4h", state, client, writer, sw);   // accepted once the first is done
  sw.wait_idle();
  EXPECT_EQ(synced().size(), 2u);
}

TEST_F(SwitchFixture, SupersededSwitchNeverReachesTheClient) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  sw.thread_start_hook = [gate] { gate.wait(); };
  change_interval("1h", state, client, writer, sw);
  // An account switch reloads another market before the switch thread got going.
  sw.supersede();
  client.sync_history("SOLUSDT", "5m");
  release.set_value();
  sw.wait_idle();
  // Only the direct SOLUSDT sync remains. The dropped 1h reload never called the client.
  EXPECT_EQ(synced(), (std::vector<std::pair<std::string, std::string>>{{"SOLUSDT", "5m"}}));
  EXPECT_FALSE(sw.busy()) << "the switch is released even when its work was dropped";
}

TEST_F(SwitchFixture, AccountWriterStoresTheNewValueInTheActiveAccount) {
  Account a, b;
  a.title = "first";
  a.testnet = b.testnet = true;
  b.title = "second";
  ASSERT_TRUE(save_accounts_file({a, b}));
  const AccountMarketWriter write = account_market_writer();
  // The indices count accounts in file order: 1 is "second", 0 is "first".
  write(1, MarketField::Interval, "4h");
  write(0, MarketField::Symbol, "ETHUSDT");
  write(2, MarketField::Symbol, "SOLUSDT");   // past the end: ignored
  const auto accounts = load_accounts_file();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[1].interval, "4h");
  // Changing only the interval leaves the symbol at BTCUSDT.
  EXPECT_EQ(accounts[1].symbol, "BTCUSDT");
  EXPECT_EQ(accounts[0].symbol, "ETHUSDT");
  EXPECT_TRUE(std::filesystem::exists(dir / kAccountsFileName));
}

}  // namespace
