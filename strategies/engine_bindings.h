#pragma once
// Binds the strategy runtime's callbacks to the exchange client and the signal engines' bridge.
#include <string>
#include <vector>

#include "shell/accounts.h"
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

// The client and the editor change accounts in one step, under the editor's lock, so that no
// runner tick ever runs one account's strategies against another account's orders, balances and
// desk: the runs of the account left end (their END lines) while the client still serves it,
// then the client takes the new account, and the new account's strategies are in place before
// the runner's next tick (a strategy without a symbol takes the first of the account's watch
// list). Switching to the account already in place sets the client's account again and leaves
// the strategies as they are.
void switch_account_of_strategies(NodeChainEditor& editor, BinanceClient& client, const Account& account);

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
