#pragma once
// The Settings page: the ACCOUNTS window where the user adds real and test accounts, makes one
// active and removes accounts (through the confirm dialog). Applying the chosen account to the
// rest of the program is the frame loop's account switch.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/accounts.h"
#include "shell/app_state.h"

class SettingsWindow {
 public:
  SettingsWindow();

  void reload_accounts();  // accounts := load_accounts_file()
  void save_accounts();    // save_accounts_file(accounts)

  // Draws the page (page 5 of the sidebar).
  void render(AppState& app_state);

  // Adds the account described by the form. Refuses a title that can't name the account's files
  // (the reason is then in title_problem). True when the account was added.
  bool add_account_from_form();

  // Removes account `index` (the confirm dialog's action): adjusts the active index, writes the
  // list and the application state, and reports the index through on_account_removed.
  // `expected_title` guards against a list that changed since the dialog opened.
  void remove_account(int32_t index, const std::string& expected_title, AppState& app_state);

  // The message of the REMOVE confirmation.
  static const char* remove_message();

  // Hooks wired by the frame loop and the simulation; each may be empty.
  std::function<void(const Account&)> on_switch;              // the client takes the account
  std::function<void(const Account&)> on_test_account_added;  // creates its simulated-account file
  std::function<void(int32_t removed)> on_account_removed;    // the frame loop adjusts last_account

  std::vector<Account> accounts;
  bool add_form_open = false;
  bool testnet_ticked = false;
  char title_input[128] = {};
  char key_input[128] = {};
  char secret_input[128] = {};
  std::string title_problem;  // why the last ADD was refused, shown under the form

 private:
  void draw_account_rows(AppState& app_state, float s);
  void draw_add_form(float s);
};
