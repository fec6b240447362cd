// Removing the account the program works for, through the Settings page: its strategies are
// saved while the title still names a test account, and nothing is written under that title
// afterwards, so an account of the same title added later finds them again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "exchange/binance_client.h"
#include "shell/page_block.h"
#include "shell/ui/confirm_dialog.h"
#include "shell/ui/settings_window.h"
#include "strategies/engine_bindings.h"
#include "strategies/node_chain_editor.h"
#include "tests/strategies/accounts_fixture.h"
#include "tests/support/ui_harness.h"

namespace {

class AccountRemoval : public AccountsDataTest {
 protected:
  void SetUp() override {
    AccountsDataTest::SetUp();  // "paper" (test account) first, "live" second
    state.active_account = 0;
    last_account = 0;
    client.set_account(load_accounts_file().at(0));
    {
      std::lock_guard lock(editor.worker_mutex);
      editor.switch_owner(kTestOwner, state.watchlist);
      editor.strategies.front().title = "KEEP ME";
    }
    page.reload_accounts();
    // As the frame loop wires it: the account it applied is let go of before the list changes.
    page.on_account_removed = [this](int32_t removed) {
      if (removed == last_account) release_removed_account(editor, client, state.watchlist);
      adjust_index_after_removal(last_account, removed);
    };
    ui.frames(2, draw);
  }
  void TearDown() override {
    if (ConfirmDialog::instance().is_open()) ui.press_key(ImGuiKey_Escape, draw);
    AccountsDataTest::TearDown();
  }

  LuaEngine lua;
  NodeChainEditor editor{lua};
  BinanceClient client;
  AppState state;
  int32_t last_account = -1;
  SettingsWindow page;
  test::UiHarness ui;
  test::UiHarness::Draw draw = [this] {
    page.render(state);
    ConfirmDialog::instance().draw(state);
  };
};

TEST_F(AccountRemoval, StrategiesOfARemovedTestAccountComeBackWithItsTitle) {
  ui.click_at(ui.find_all("REMOVE").at(0).rect.GetCenter(), draw);
  ui.frames(2, draw);
  ASSERT_TRUE(ui.click("DELETE", draw));
  EXPECT_EQ(state.active_account, -1);
  EXPECT_EQ(client.active_account(), "");
  {
    std::lock_guard lock(editor.worker_mutex);
    EXPECT_EQ(editor.owner, "");
    editor.stop_all();  // what the exit saves
    editor.save_current();
  }

  ASSERT_TRUE(ui.click("ADD", draw));
  page.testnet_ticked = true;
  std::snprintf(page.title_input, sizeof(page.title_input), "%s", kTestOwner);
  ui.frame(draw);
  ASSERT_TRUE(ui.click("ADD ACCOUNT", draw));
  NodeChainEditor again(lua);
  again.switch_owner(kTestOwner, {});
  ASSERT_EQ(again.strategies.size(), 1u);
  EXPECT_EQ(again.strategies.front().title, "KEEP ME");
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir_))
    EXPECT_EQ(file.path().string().find(".bad-"), std::string::npos) << file.path();  // nothing kept aside
}

}  // namespace
