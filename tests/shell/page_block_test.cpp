#include "shell/page_block.h"

#include <gtest/gtest.h>

#include "tests/support/data_dir.h"

namespace {

Account named(const std::string& title, const std::string& symbol) {
  Account a;
  a.title = title;
  a.testnet = true;
  a.symbol = symbol;
  a.interval = "1h";
  a.watchlist = {symbol};
  return a;
}

}  // namespace

TEST(PageBlock, ApplyAndStoreCopyEveryField) {
  Account a;
  a.symbol = "XRPUSDT";
  a.interval = "1d";
  a.watchlist = {"XRPUSDT"};
  a.signals_mode = 1;
  a.signals_log_level = 2;
  a.skip_run_confirm = a.skip_stop_confirm = a.skip_cancel_confirm = true;
  a.ob_grouping = {{"XRPUSDT", 0.001}};
  a.prism_asset_filter = "X";
  a.prism_tf_filter = 1;
  a.prism_dir_filter = 2;
  a.prism_status_filter = 3;
  a.barman_asset_filter = "Y";
  a.barman_tf_filter = 4;
  a.barman_dir_filter = 5;
  AppState s;
  apply_page_block(a, s);
  Account back;
  back.title = "other";
  store_page_block(s, back);
  back.title = a.title;
  EXPECT_EQ(back, a);
}

TEST(PageBlock, IndexAfterRemoval) {
  struct Case {
    int32_t index, removed, want;
  } cases[] = {{2, 2, -1}, {2, 0, 1}, {2, 1, 1}, {0, 1, 0}, {-1, 0, -1}, {3, -1, 3}};
  for (auto c : cases) {
    int32_t i = c.index;
    adjust_index_after_removal(i, c.removed);
    EXPECT_EQ(i, c.want) << c.index << " removing " << c.removed;
  }
}

class AccountSwitch : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    save_accounts_file({named("zero", "AAAUSDT"), named("one", "BBBUSDT"), named("two", "CCCUSDT")});
  }
  static std::string stored_symbol(size_t i) { return load_accounts_file().at(i).symbol; }
};

TEST_F(AccountSwitch, StartAppliesTheActiveAccount) {
  AppState s;
  s.active_account = 1;
  std::string client_got;
  EXPECT_TRUE(apply_active_account_at_start(s, [&](const Account& a) { client_got = a.title; }));
  EXPECT_EQ(s.symbol, "BBBUSDT");
  EXPECT_EQ(client_got, "one");

  AppState none;
  none.active_account = 7;  // out of range: ignored
  EXPECT_FALSE(apply_active_account_at_start(none, [&](const Account&) { FAIL(); }));
  EXPECT_EQ(none.symbol, "BTCUSDT");
  EXPECT_EQ(none.active_account, -1);  // none: no later account may take it over unapplied
}

TEST_F(AccountSwitch, LeftAccountKeepsItsPageStateAndTheNewOneIsApplied) {
  AppState s;
  s.active_account = 0;
  int32_t last = 0;
  apply_active_account_at_start(s, nullptr);
  s.symbol = "EDITUSDT";
  s.ob_grouping["EDITUSDT"] = 0.5;

  EXPECT_FALSE(switch_account_if_changed(s, last, {}));  // nothing changed
  s.active_account = 1;
  std::vector<std::string> calls;
  AccountSwitchSteps steps;
  steps.client = [&](const Account& a, const AppState& st) { calls.push_back("client " + a.title + " " + st.symbol); };
  steps.prism_config = [&](const Account& a, const AppState&) { calls.push_back("prism " + a.title); };
  EXPECT_TRUE(switch_account_if_changed(s, last, steps));

  EXPECT_EQ(last, 1);
  EXPECT_EQ(s.symbol, "BBBUSDT");
  EXPECT_EQ(calls, (std::vector<std::string>{"client one BBBUSDT", "prism one"}));
  reset_accounts_cache();  // read what reached the file
  EXPECT_EQ(stored_symbol(0), "EDITUSDT");
  EXPECT_EQ(load_accounts_file().at(0).ob_grouping.at("EDITUSDT"), 0.5);
  EXPECT_EQ(stored_symbol(1), "BBBUSDT");
}

TEST_F(AccountSwitch, SwitchingToNoAccountKeepsThePageBlock) {
  AppState s;
  s.active_account = 2;
  int32_t last = 2;
  apply_active_account_at_start(s, nullptr);
  s.active_account = -1;
  EXPECT_TRUE(switch_account_if_changed(s, last, {[](const Account&, const AppState&) { FAIL(); }, nullptr}));
  EXPECT_EQ(last, -1);
  EXPECT_EQ(s.symbol, "CCCUSDT");
}

TEST_F(AccountSwitch, RemovingAnEarlierAccountWritesNoPageStateIntoAnotherAccount) {
  // Account "two" is active; account "zero" is removed: both indexes move to 1 together.
  AppState s;
  s.active_account = 2;
  int32_t last = 2;
  apply_active_account_at_start(s, nullptr);
  s.symbol = "EDITUSDT";

  auto list = load_accounts_file();
  list.erase(list.begin());
  adjust_index_after_removal(s.active_account, 0);
  adjust_index_after_removal(last, 0);
  save_accounts_file(list);

  EXPECT_FALSE(switch_account_if_changed(s, last, {}));
  store_page_block_of(s, last);
  auto after = load_accounts_file();
  EXPECT_EQ(after.at(0).title, "one");
  EXPECT_EQ(after.at(0).symbol, "BBBUSDT");
  EXPECT_EQ(after.at(1).title, "two");
  EXPECT_EQ(after.at(1).symbol, "EDITUSDT");
}

TEST_F(AccountSwitch, StoresGoToTheAccountLastAppliedWhileASwitchIsPending) {
  AppState s;
  s.active_account = 0;
  int32_t last = 0;
  apply_active_account_at_start(s, nullptr);
  s.symbol = "EDITUSDT";
  s.active_account = 1;  // picked on the Settings page this frame; applied next frame
  double last_autosave = 0;
  EXPECT_TRUE(autosave_if_due(10.0, last_autosave, s, AppView::Settings, last));
  EXPECT_EQ(stored_symbol(0), "EDITUSDT");
  EXPECT_EQ(stored_symbol(1), "BBBUSDT");
}

TEST_F(AccountSwitch, AutosaveEveryFiveSeconds) {
  AppState s;
  s.active_account = 1;
  int32_t last = 1;
  apply_active_account_at_start(s, nullptr);
  double last_autosave = 100.0;
  s.symbol = "EDITUSDT";
  EXPECT_FALSE(autosave_if_due(104.99, last_autosave, s, AppView::World, last));
  EXPECT_EQ(stored_symbol(1), "BBBUSDT");
  EXPECT_FALSE(file_exists(path("app_state.txt")));
  EXPECT_TRUE(autosave_if_due(105.0, last_autosave, s, AppView::World, last));
  EXPECT_EQ(last_autosave, 105.0);
  EXPECT_EQ(s.view, AppView::World);
  EXPECT_TRUE(file_exists(path("app_state.txt")));
  EXPECT_EQ(stored_symbol(1), "EDITUSDT");
}

TEST_F(AccountSwitch, ShutdownStoresThePageStateToo) {
  AppState s;
  s.active_account = 0;
  apply_active_account_at_start(s, nullptr);
  s.interval = "5m";
  save_at_shutdown(s, AppView::Prism, 0);
  reset_accounts_cache();
  EXPECT_EQ(load_accounts_file().at(0).interval, "5m");
  AppState reread;
  ASSERT_TRUE(reread.load());
  EXPECT_EQ(reread.view, AppView::Prism);
}
