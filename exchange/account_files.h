#pragma once
// The JSON text of an account's local files: "<title>_test.bin" (a test account's simulated
// balances and orders) and "<title>_meta.bin" (strategy metadata of a real account's orders).
#include <string>
#include <vector>

#include "exchange/market_types.h"

// exe_dir() + the title's safe file stem + suffix ("_test.bin" or "_meta.bin").
std::string account_file_path(const std::string& title, const char* suffix);

// The simulated state as the pretty-printed "_test.bin" document.
std::string test_state_text(double usdt, const std::vector<Balance>& balances, const std::vector<Order>& orders);

// The "_meta.bin" document of the orders that carry metadata; "" when none does.
std::string meta_state_text(const std::vector<Order>& orders);

struct SimulatedState {
  double usdt = 10000;
  std::vector<Balance> balances = {{"BTC", 10000, 0}, {"ETH", 10000, 0}};
  std::vector<Order> orders;
};

// Reads a "_test.bin" document. False, with a reason, when the text is empty, not an object,
// malformed, or a member holds a value of the wrong type; `out` is then untouched.
bool parse_test_state(const std::string& text, SimulatedState& out, std::string& error);
