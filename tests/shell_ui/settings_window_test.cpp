/*
 * Drives the Settings page through the UI harness over a temporary data folder: tests seed the
 * accounts file with save_accounts_file, build the page with open_page, then click, type and
 * answer the shared confirmation dialog. They check both the page's own account list and what was
 * written back to data.bin. open_page hooks the page's callbacks into the fixture, so switches and
 * new test accounts are recorded, and removals move last_account the way the frame loop's index
 * moves. The draw function renders the page and the dialog in the same frame, since removing goes
 * through a confirmation.
 */
#include "shell/ui/settings_window.h"

#include <gtest/gtest.h>

#include "shell/page_block.h"
#include "shell/ui/confirm_dialog.h"
#include "tests/support/data_dir.h"
#include "tests/shell_ui/text_capture.h"
#include "tests/support/ui_harness.h"

namespace {

// Test accounts get no key and no secret; real ones get a key made from the title. Every account's
// symbol is its title followed by USDT.
Account account(const std::string& title, bool testnet, const std::string& secret = "s") {
  Account a;
  a.title = title;
  a.testnet = testnet;
  a.api_key = testnet ? "" : "key-" + title;
  a.secret = testnet ? "" : secret;
  a.symbol = title + "USDT";
  return a;
}

}  // namespace

class SettingsPage : public DataDirTest {
 protected:
  // Builds the page over the accounts already in "data.bin".
  void open_page(int32_t active) {
    state.active_account = active;
    // last_account plays the frame loop's remembered index and starts equal to the active one, so
    // no switch is seen at once.
    last_account = active;
    page = std::make_unique<SettingsWindow>();
    page->on_switch = [this](const Account& a) { switched_to.push_back(a.title); };
    page->on_test_account_added = [this](const Account& a) { sim_files.push_back(a.title); };
    // A removal moves last_account with the same rule the app uses, so tests can check the loop
    // would neither switch nor store into the wrong account.
    page->on_account_removed = [this](int32_t removed) { adjust_index_after_removal(last_account, removed); };
    draw = capture.wrap([this] {
      page->render(state);
      ConfirmDialog::instance().draw(state);
    });
    ui.frames(2, draw);
  }
  void TearDown() override {
    // Closes a dialog left open, so the singleton does not carry it into the next test.
    if (ConfirmDialog::instance().is_open()) ui.press_key(ImGuiKey_Escape, draw);
    DataDirTest::TearDown();
  }
  void type_into(const std::string& field, const std::string& text) {
    ASSERT_TRUE(ui.click(field, draw)) << field;
    ui.type_text(text, draw);
    // One more frame so the typed text is taken in before the test goes on.
    ui.frame(draw);
  }
  std::vector<std::string> stored_titles() {
    // Accounts are cached, so the cache is cleared to read the file as it now stands.
    reset_accounts_cache();
    std::vector<std::string> out;
    for (const auto& a : load_accounts_file()) out.push_back(a.title);
    return out;
  }

  test::UiHarness ui;
  AppState state;
  int32_t last_account = -1;
  std::unique_ptr<SettingsWindow> page;
  TextCapture capture;
  std::function<void()> draw;
  std::vector<std::string> switched_to, sim_files;
};

TEST_F(SettingsPage, AddsATestAccount) {
  open_page(-1);
  ASSERT_TRUE(ui.click("ADD", draw));
  EXPECT_TRUE(ui.exists("##acc_API KEY"));
  EXPECT_TRUE(ui.exists("##acc_SECRET"));
  // Ticking TESTNET hides the key and secret fields and leaves only the title.
  ASSERT_TRUE(ui.click("TESTNET", draw));
  ui.frame(draw);
  EXPECT_TRUE(ui.exists("##acc_TITLE"));
  EXPECT_FALSE(ui.exists("##acc_API KEY"));
  EXPECT_FALSE(ui.exists("##acc_SECRET"));

  ASSERT_TRUE(ui.click("ADD ACCOUNT", draw));  // disabled without a title
  EXPECT_TRUE(page->accounts.empty());

  type_into("##acc_TITLE", "paper");
  ASSERT_TRUE(ui.click("ADD ACCOUNT", draw));
  ASSERT_EQ(page->accounts.size(), 1u);
  const Account& a = page->accounts[0];
  EXPECT_EQ(a.title, "paper");
  EXPECT_TRUE(a.testnet);
  EXPECT_EQ(a.symbol, "BTCUSDT");
  // A new account starts with the watchlist of a default-constructed Account.
  EXPECT_EQ(a.watchlist, Account{}.watchlist);
  EXPECT_EQ(sim_files, std::vector<std::string>{"paper"});
  EXPECT_EQ(state.active_account, -1);  // a new account does not become active
  EXPECT_FALSE(page->add_form_open);
  EXPECT_FALSE(page->testnet_ticked);
  EXPECT_STREQ(page->title_input, "");
  EXPECT_EQ(read("data.bin").rfind("3\npaper\n", 0), 0u);  // only test accounts: plain text
  ui.frame(draw);
  EXPECT_TRUE(capture.shows("paper"));
}

TEST_F(SettingsPage, AddsARealAccountOnceAllThreeFieldsAreFilled) {
  open_page(-1);
  ASSERT_TRUE(ui.click("ADD", draw));
  type_into("##acc_TITLE", "live");
  type_into("##acc_API KEY", "abc");
  ASSERT_TRUE(ui.click("ADD ACCOUNT", draw));
  EXPECT_TRUE(page->accounts.empty());  // the secret is missing
  type_into("##acc_SECRET", "0123456789");
  ASSERT_TRUE(ui.click("ADD ACCOUNT", draw));
  ASSERT_EQ(page->accounts.size(), 1u);
  EXPECT_FALSE(page->accounts[0].testnet);
  EXPECT_EQ(page->accounts[0].secret, "0123456789");
  EXPECT_TRUE(sim_files.empty());
  EXPECT_NE(read("data.bin").rfind("3\n", 0), 0u);  // a real account scrambles the file
  ui.frame(draw);
  EXPECT_TRUE(capture.shows("API KEY: abc"));
  // The secret is masked: its ten characters show as ten asterisks and the digits themselves never
  // appear.
  EXPECT_TRUE(capture.shows("SECRET:  **********"));
  EXPECT_FALSE(capture.shows("0123456789"));
}

TEST_F(SettingsPage, RefusesTitlesThatCannotNameFiles) {
  save_accounts_file({account("main", true)});
  open_page(-1);
  struct Case {
    const char* title;
    const char* says;
  } cases[] = {{"../evil", "start with '.'"}, {"a/b", "'/'"}, {"main", "already exists"}, {"   ", "Enter a title"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    if (!page->add_form_open) {
      ASSERT_TRUE(ui.click("ADD", draw));
    }
    // The title goes straight into the input buffer with testnet ticked, so only the title decides
    // whether ADD ACCOUNT is refused.
    std::snprintf(page->title_input, sizeof(page->title_input), "%s", c.title);
    page->testnet_ticked = true;
    ui.frame(draw);
    ASSERT_TRUE(ui.click("ADD ACCOUNT", draw));
    // A refused title adds nothing and keeps the form open.
    EXPECT_EQ(page->accounts.size(), 1u);
    EXPECT_TRUE(page->add_form_open);
    EXPECT_TRUE(capture.shows(c.says)) << capture.text();
  }
  EXPECT_EQ(stored_titles(), std::vector<std::string>{"main"});
}

TEST_F(SettingsPage, SwitchMakesAnotherAccountActive) {
  save_accounts_file({account("one", true), account("two", false)});
  open_page(0);
  // SWITCH appears only on inactive rows, so with account 0 active there is exactly one, level
  // with the second row's REMOVE.
  ASSERT_EQ(ui.find_all("SWITCH").size(), 1u);
  const float row_two_y = ui.find_all("REMOVE").at(1).rect.Min.y;
  EXPECT_FLOAT_EQ(ui.find("SWITCH")->rect.Min.y, row_two_y);
  ASSERT_TRUE(ui.click("SWITCH", draw));
  EXPECT_EQ(state.active_account, 1);
  EXPECT_EQ(switched_to, std::vector<std::string>{"two"});
  EXPECT_TRUE(file_exists(path("app_state.txt")));
  ui.frame(draw);
  // After the switch the button sits on the first row, which is now the inactive one.
  EXPECT_FLOAT_EQ(ui.find("SWITCH")->rect.Min.y, ui.find_all("REMOVE").at(0).rect.Min.y);
}

TEST_F(SettingsPage, RemoveAfterConfirmingKeepsTheSameAccountActive) {
  save_accounts_file({account("zero", true), account("one", true), account("two", true)});
  open_page(2);
  // REMOVE is clicked by position, as every row has a button with that label.
  ui.click_at(ui.find_all("REMOVE").at(0).rect.GetCenter(), draw);
  ui.frames(2, draw);
  EXPECT_TRUE(capture.shows("DELETE ACCOUNT?"));
  EXPECT_TRUE(capture.shows("come back with an account")) << capture.text();
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(stored_titles(), (std::vector<std::string>{"one", "two"}));
  // Removing account 0 before the active account 2 shifts it down to index 1, so the same account
  // stays active.
  EXPECT_EQ(state.active_account, 1);
  EXPECT_EQ(last_account, 1);  // the frame loop's index moved with it: no switch, no wrong store
  EXPECT_TRUE(file_exists(path("app_state.txt")));
}

TEST_F(SettingsPage, RemovingTheActiveAccountLeavesNoneActive) {
  save_accounts_file({account("zero", true), account("one", true), account("two", true)});
  open_page(1);
  ui.click_at(ui.find_all("REMOVE").at(1).rect.GetCenter(), draw);
  ui.frames(2, draw);
  ASSERT_TRUE(ui.click("DELETE", draw));
  EXPECT_EQ(stored_titles(), (std::vector<std::string>{"zero", "two"}));
  // Removing the active account leaves none active, marked -1.
  EXPECT_EQ(state.active_account, -1);
  EXPECT_EQ(last_account, -1);
}

TEST_F(SettingsPage, RemovingALaterAccountKeepsTheIndex) {
  save_accounts_file({account("zero", true), account("one", true)});
  open_page(0);
  ui.click_at(ui.find_all("REMOVE").at(1).rect.GetCenter(), draw);
  ui.frames(2, draw);
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(stored_titles(), std::vector<std::string>{"zero"});
  // Removing an account after the active one leaves its index unchanged.
  EXPECT_EQ(state.active_account, 0);
}

TEST_F(SettingsPage, CancelledRemoveChangesNothing) {
  save_accounts_file({account("zero", true), account("one", true)});
  open_page(1);
  ui.click_at(ui.find_all("REMOVE").at(0).rect.GetCenter(), draw);
  ui.frames(2, draw);
  ui.press_key(ImGuiKey_Escape, draw);
  EXPECT_FALSE(ConfirmDialog::instance().is_open());
  EXPECT_EQ(stored_titles(), (std::vector<std::string>{"zero", "one"}));
  EXPECT_EQ(state.active_account, 1);
  EXPECT_EQ(page->accounts.size(), 2u);

  // A second try, cancelled with the CANCEL button instead of Escape, also leaves the list alone.
  ui.click_at(ui.find_all("REMOVE").at(0).rect.GetCenter(), draw);
  ui.frames(2, draw);
  ASSERT_TRUE(ui.click("CANCEL", draw));
  EXPECT_EQ(page->accounts.size(), 2u);
}

TEST_F(SettingsPage, RemoveKeepsPageStateStoredMeanwhile) {
  save_accounts_file({account("zero", true), account("one", true)});
  open_page(1);
  // The frame loop stores the active page state after the page read its copy.
  auto list = load_accounts_file();
  list[1].symbol = "NEWUSDT";
  save_accounts_file(list);
  ui.click_at(ui.find_all("REMOVE").at(0).rect.GetCenter(), draw);
  ui.frames(2, draw);
  ui.press_key(ImGuiKey_Enter, draw);
  reset_accounts_cache();
  EXPECT_EQ(load_accounts_file().at(0).symbol, "NEWUSDT");
}

TEST_F(SettingsPage, AStaleActiveIndexLeavesNoAccountActiveUntilOneIsSwitchedTo) {
  // app_state.txt names account 0, but "data.bin" holds none (it was kept aside): start-up.
  state.active_account = 0;
  // Start-up finds no account at the stored index and returns false without applying any account.
  EXPECT_FALSE(apply_active_account_at_start(state, [](const Account&) { FAIL(); }));
  open_page(state.active_account);  // the frame loop's last_account starts from it too
  std::vector<std::string> applied;
  AccountSwitchSteps steps;
  // Only the client step is set; it records each account the switch applies.
  steps.client = [&](const Account& a, const AppState&) { applied.push_back(a.title); };
  auto frame = [&] {
    // Each frame runs the switch check against last_account before drawing, as the frame loop
    // does.
    switch_account_if_changed(state, last_account, steps);
    draw();
  };

  ASSERT_TRUE(ui.click("ADD", frame));
  page->testnet_ticked = true;
  std::snprintf(page->title_input, sizeof(page->title_input), "paper");
  ui.frame(frame);
  ASSERT_TRUE(ui.click("ADD ACCOUNT", frame));
  // Adding the account alone applies nothing and shows no ACTIVE label; only the SWITCH click
  // below does.
  ui.frames(2, frame);
  // Shown ACTIVE only once the switch applied it: the client and the strategies follow it.
  EXPECT_FALSE(capture.shows("ACTIVE")) << capture.text();
  EXPECT_TRUE(applied.empty());
  ASSERT_TRUE(ui.click("SWITCH", frame));
  ui.frame(frame);
  EXPECT_EQ(applied, std::vector<std::string>{"paper"});
  EXPECT_TRUE(capture.shows("ACTIVE"));
}

TEST_F(SettingsPage, TellsWhenTheAccountFileWasKeptAside) {
  // Content that is not an account list makes the page say the file could not be read and start
  // with no accounts.
  write("data.bin", "not an account list from this computer");
  open_page(-1);
  EXPECT_TRUE(capture.shows("could not be read")) << capture.text();
  EXPECT_TRUE(page->accounts.empty());
}

TEST_F(SettingsPage, WindowRectangleIsStoredAndKeptClearOfTheBars) {
  state.settings_rect = Rect{0, 0, 300, 200};  // too far up and left
  open_page(-1);
  ui.frames(2, draw);
  // The rectangle is moved right to x 40 and down to y 52 to clear the bars, and keeps its width
  // of 300.
  EXPECT_FLOAT_EQ(state.settings_rect.x, 40);
  EXPECT_FLOAT_EQ(state.settings_rect.y, 52);
  EXPECT_FLOAT_EQ(state.settings_rect.w, 300);
}
