#pragma once
// The page state of an account: one record that the account (shell/accounts.h) and the
// application state (shell/app_state.h) both hold, so the two copies can't drift apart.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PageBlock {
  std::string symbol = "BTCUSDT";
  std::string interval = "15m";
  std::vector<std::string> watchlist = {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT"};
  uint8_t signals_mode = 0;
  int32_t signals_log_level = 1;
  bool skip_run_confirm = false;
  bool skip_stop_confirm = false;
  bool skip_cancel_confirm = false;
  std::map<std::string, double> ob_grouping;
  std::string prism_asset_filter;
  int32_t prism_tf_filter = 0;
  int32_t prism_dir_filter = 0;
  int32_t prism_status_filter = 0;
  std::string barman_asset_filter;
  int32_t barman_tf_filter = 0;
  int32_t barman_dir_filter = 0;

  bool operator==(const PageBlock&) const = default;
};
