#include "shell/page_block.h"

void apply_page_block(const Account& account, AppState& state) {
  static_cast<PageBlock&>(state) = static_cast<const PageBlock&>(account);
  ++state.page_block_serial;
}

void store_page_block(const AppState& state, Account& account) {
  static_cast<PageBlock&>(account) = static_cast<const PageBlock&>(state);
}

bool is_valid_account_index(int32_t index, size_t count) {
  return index >= 0 && static_cast<size_t>(index) < count;
}

void adjust_index_after_removal(int32_t& index, int32_t removed) {
  if (removed < 0) return;
  if (index == removed)
    index = -1;
  else if (index > removed)
    --index;
}

bool apply_active_account_at_start(AppState& state, const std::function<void(const Account&)>& to_client) {
  std::vector<Account> accounts = load_accounts_file();
  if (!is_valid_account_index(state.active_account, accounts.size())) {
    // No account is applied, so none may look active: an account added later at that index
    // would show ACTIVE while the client and the strategies never switched to it.
    state.active_account = -1;
    return false;
  }
  const Account& account = accounts[static_cast<size_t>(state.active_account)];
  apply_page_block(account, state);
  if (to_client) to_client(account);
  return true;
}

bool switch_account_if_changed(AppState& state, int32_t& last_account, const AccountSwitchSteps& steps) {
  if (state.active_account == last_account) return false;
  std::vector<Account> accounts = load_accounts_file();
  if (is_valid_account_index(last_account, accounts.size())) {
    store_page_block(state, accounts[static_cast<size_t>(last_account)]);
    save_accounts_file(accounts);
  }
  last_account = state.active_account;
  if (!is_valid_account_index(last_account, accounts.size())) return true;
  const Account& account = accounts[static_cast<size_t>(last_account)];
  apply_page_block(account, state);
  if (steps.client) steps.client(account, state);
  if (steps.prism_config) steps.prism_config(account, state);
  return true;
}

void store_page_block_of(const AppState& state, int32_t last_account) {
  std::vector<Account> accounts = load_accounts_file();
  if (!is_valid_account_index(last_account, accounts.size())) return;
  Account& account = accounts[static_cast<size_t>(last_account)];
  const Account before = account;
  store_page_block(state, account);
  if (account == before) return;  // the file already holds this: spare the disk write
  save_accounts_file(accounts);
}

bool autosave_if_due(double now, double& last_autosave, AppState& state, int32_t current_view,
                     int32_t last_account) {
  if (now - last_autosave < kAutosaveSeconds) return false;
  state.view = current_view;
  state.save();
  store_page_block_of(state, last_account);
  last_autosave = now;
  return true;
}

void save_at_shutdown(AppState& state, int32_t current_view, int32_t last_account) {
  state.view = current_view;
  state.save();
  store_page_block_of(state, last_account);
}
