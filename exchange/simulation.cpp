// Local simulation of test accounts: placeholders until the simulator lands; every operation
// refuses or does nothing.
#include "exchange/binance_client.h"

bool BinanceClient::place_local_market_order(const std::string&, const std::string&, double, double,
                                             const std::string&, uint64_t, double, double, int64_t) {
  return false;
}

bool BinanceClient::place_local_limit_order(const std::string&, const std::string&, double, double,
                                            const std::string&, uint64_t, double, double, int64_t) {
  return false;
}

bool BinanceClient::fill_limit_orders(const std::string&, float) { return false; }
void BinanceClient::cancel_local_order(int64_t) {}
void BinanceClient::clear_local_orders() {}
void BinanceClient::reset_local_balances() {}
void BinanceClient::mark_order_handled(int64_t, const std::string&) {}
void BinanceClient::assign_strategy_ids(const std::vector<std::pair<std::string, uint64_t>>&) {}
void BinanceClient::rename_strategy_by_id(uint64_t, const std::string&) {}
void BinanceClient::rename_strategy(const std::string&, const std::string&) {}
void BinanceClient::load_local_state() {}
void create_local_account_file(const std::string&) {}
