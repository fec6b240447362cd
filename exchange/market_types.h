#pragma once
// Records the exchange client hands to the views, the strategy runner and the account files.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// A symbol's price and quantity filters.
struct SymbolInfo {
  double tick_size = 1e-8;
  double step_size = 1e-8;
  int32_t price_decimals = 8;
  int32_t qty_decimals = 8;
};

// The seven grouping steps of a book: the tick size, then each ten times the one before (a tick
// that is not above 0 counts as 0.01).
std::vector<double> grouping_steps(double tick_size);

// One row of the all-symbols list.
struct TickerInfo {
  std::string symbol;
  float price = 0;
  float change_pct = 0;
};

// The value of the live ticker map.
struct TickerQuote {
  float price = 0;
  float change_pct = 0;
};

// A simulated order that asks for at most this much more USDT or asset than is there is trimmed
// to what is there instead of being refused; the trading desk's coverage check allows the same.
inline constexpr double kLocalMatchTolerance = 1e-7;

// One order, real or simulated.
struct Order {
  int64_t order_id = 0;
  std::string symbol;
  std::string side;  // "BUY" or "SELL"
  double price = 0;
  double amount = 0;
  double target_price = 0;
  std::string strategy_name;
  uint64_t strategy_id = 0;
  int64_t time = 0;
  bool active = false;
  bool filled = false;
  bool canceled = false;
  bool handled = false;
  double base = std::nan("");
  double level = std::nan("");
  int64_t parent_order_id = 0;
};

// One asset balance; USDT is kept apart in BinanceClient::usdt.
struct Balance {
  std::string asset;
  double free = 0;
  double locked = 0;
};

// What the client needs of an exchange account.
struct AccountKeys {
  std::string title;
  std::string api_key;
  std::string secret;
  bool testnet = false;
};
