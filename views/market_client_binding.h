#pragma once
// The Market page and the market switches bound to the exchange client: every read takes the
// client's lock of that group and copies.
#include <string>

#include "views/market_feed.h"
#include "views/market_switch.h"

class BinanceClient;
struct AppState;

MarketFeed market_feed_for(BinanceClient& client);
MarketSwitchTarget market_switch_target_for(BinanceClient& client);
// Writes the new symbol or interval into the account list ("data.bin").
AccountMarketWriter account_market_writer();

// The two market-switch operations as the frame loop calls them (UI thread). The symbol change
// also asks the Market page to fit the chart to the new data (`chart_fit_request`).
void change_interval(const std::string& interval, AppState& state, BinanceClient& client, MarketSwitch& sw);
void on_symbol_change(const std::string& symbol, AppState& state, BinanceClient& client, MarketSwitch& sw,
                      bool& chart_fit_request);
