#pragma once
// Binds the strategy runtime's callbacks to the exchange client and the signal engines' bridge.
#include <string>
#include <vector>

#include "strategies/lua_engine.h"
#include "strategies/strategy_market.h"

class BinanceClient;
class NodeChainEditor;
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

// The account the client and the editor work for is leaving the account list. Call it before
// the list is written: the editor saves the account's strategies while its title still names a
// test account (whose files are plain), then the editor and the client let go of it, so nothing
// is written under that title afterwards (it would be scrambled, and unreadable to an account
// of the same title added again).
void release_removed_account(NodeChainEditor& editor, BinanceClient& client, const std::vector<std::string>& watchlist);

// Start-up wiring in one call: opens the engine, installs the order handler and the signal
// sources, and points the client's two notifications (wake the runner, forget an order's
// variables) at the editor and the engine. The runner itself starts with
// editor.start_worker(make_client_market(client)) once the client thread runs.
bool wire_strategy_runtime(LuaEngine& lua, NodeChainEditor& editor, BinanceClient& client, PrismBridge& bridge);
