#pragma once
// Binds the strategy runtime's callbacks to the exchange client and the signal engines' bridge.
#include "strategies/lua_engine.h"
#include "strategies/strategy_market.h"

class BinanceClient;
class PrismBridge;

// Tick prices from the client's price snapshot (the chart symbol's current price when the
// snapshot has none), and the client's orders per symbol.
StrategyMarket make_client_market(BinanceClient& client);

// Simulated orders, handled marks, parent lookups and live prices through the client.
OrderDesk make_client_desk(BinanceClient& client);

// Fills the strategy id of the client's orders that carry a strategy's name.
StrategyIdSink client_strategy_ids(BinanceClient& client);

// PRISM signals from the bridge's engine and BARMAN streaks and rings from its BARMAN engine.
SignalSources make_bridge_signals(PrismBridge& bridge);
