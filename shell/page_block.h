#pragma once
// The page state kept per account (symbol, interval, watch list, SIGNALS settings, confirm-skip
// flags, order-book grouping), mirrored between the active account and AppState, and the frame
// loop's account switch and periodic store.
//
// AppState's page block always belongs to the account applied last (`last_account`), which can
// differ from AppState::active_account for one frame after the Settings page picked another
// account. Every store therefore goes to `last_account`, so that one account's page state is
// never written into another account.
#include <cstdint>
#include <functional>
#include <vector>

#include "shell/accounts.h"
#include "shell/app_state.h"

// Copies the account's page block into the state.
void apply_page_block(const Account& account, AppState& state);

// Copies the state's page block into the account.
void store_page_block(const AppState& state, Account& account);

bool is_valid_account_index(int32_t index, size_t count);

// After account `removed` was erased from the list: an index pointing at it becomes -1 (none),
// one after it moves up by one. Apply it to AppState::active_account and to the frame loop's
// `last_account` alike.
void adjust_index_after_removal(int32_t& index, int32_t removed);

// Start-up: applies the active account's page block to the state when the index is valid, then
// hands the account to `to_client` (copy symbol, interval and watch list into the client, set
// the account). An index that names no account becomes -1 (none). Returns whether an account
// was applied. The frame loop then sets last_account := state.active_account.
bool apply_active_account_at_start(AppState& state, const std::function<void(const Account&)>& to_client);

// The steps of an account switch that reach beyond the shell; both may be empty.
struct AccountSwitchSteps {
  // Copy the state's symbol, interval and watch list into the client (under its candle lock),
  // set_account, then reload the chart history for the state's symbol and interval.
  std::function<void(const Account& account, const AppState& state)> client;
  // Open the account's PRISM settings with the state's watch list.
  std::function<void(const Account& account, const AppState& state)> prism_config;
};

// Once per frame: when state.active_account differs from last_account, stores the page block
// into the account being left, applies the new one and runs the steps. Returns true when a
// switch took place (also when the new index is invalid and nothing was applied).
bool switch_account_if_changed(AppState& state, int32_t& last_account, const AccountSwitchSteps& steps);

// Stores the state's page block into account `last_account` and writes "data.bin". Does nothing
// when the index is not valid. Used by the autosave and at shutdown.
void store_page_block_of(const AppState& state, int32_t last_account);

// The 5-second autosave at the end of a frame: when now - last_autosave >= 5 s, sets
// state.view := current_view, saves the application state, stores the page block and sets
// last_autosave := now. Returns true when it saved.
inline constexpr double kAutosaveSeconds = 5.0;
bool autosave_if_due(double now, double& last_autosave, AppState& state, int32_t current_view,
                     int32_t last_account);

// Shutdown: state.view := current_view, saves the application state and stores the active
// page block, so that the last seconds before closing are kept too.
void save_at_shutdown(AppState& state, int32_t current_view, int32_t last_account);
