#pragma once
// The Portfolio page: the "ASSETS" window (a card per holding with the free / in-orders bar,
// unfolding to the open orders) and the "ORDER HISTORY" table. Test accounts also get RESET,
// CLEAR and CANCEL; a real account's page is read-only.
#include <set>
#include <string>

struct AppState;
class BinanceClient;

class PortfolioWindow {
 public:
  void render(AppState& state, BinanceClient& client);

  std::set<std::string> expanded_assets;  // cards unfolded (kept across account switches)

 private:
  void render_assets(AppState& state, BinanceClient& client, bool test_account);
  void render_orders(AppState& state, BinanceClient& client, bool test_account);
};

