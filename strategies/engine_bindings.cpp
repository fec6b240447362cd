/*
 * Adapts the exchange client and the signal bridge to the callback bundles that the strategy
 * engine and editor consume. Each builder fills a struct of lambdas that capture the client or
 * bridge by reference, so those objects must outlive the bundles. wire_strategy_runtime installs
 * the desk and signal sources into the engine and points the client's wake and forget callbacks
 * back at the editor and engine. The two account functions hold the editor's worker_mutex across
 * the changes to both objects.
 */
#include "strategies/engine_bindings.h"

#include "exchange/binance_client.h"
#include "prism/prism_bridge.h"
#include "strategies/node_chain_editor.h"

StrategyMarket make_client_market(BinanceClient& c) {
  StrategyMarket m;
  m.snapshot_prices = [&c] { c.snapshot_prices(); };
  // price_snapshot belongs to the runner thread: no lock.
  m.price_of = [&c](const std::string& symbol) {
    // A symbol missing from the snapshot still gets a price from chart_price rather than none.
    auto it = c.price_snapshot.find(symbol);
    if (it != c.price_snapshot.end()) return static_cast<double>(it->second.price);
    return c.chart_price(symbol);
  };
  m.orders_of = [&c](const std::string& symbol) {
    // Reads inside with_account and copies only the fields the strategies need into the returned
    // vector.
    return c.with_account([&](const AccountView& a) {
      std::vector<MarketOrderView> out;
      auto it = a.order_index.find(symbol);
      if (it == a.order_index.end()) return out;
      out.reserve(it->second.size());
      for (size_t i : it->second) {
        // order_index holds positions into orders; a position past the end is skipped rather than
        // read.
        if (i >= a.orders.size()) continue;
        const Order& o = a.orders[i];
        out.push_back({o.order_id, o.side, o.strategy_name, o.price, o.amount, o.filled, o.handled});
      }
      return out;
    });
  };
  return m;
}

OrderDesk make_client_desk(BinanceClient& c) {
  OrderDesk d;
  d.local_simulation = [&c] { return c.is_local_simulation(); };
  d.place_limit = [&c](const OrderRequest& r) {
    // why is handed to the client to receive a refusal reason and is returned with the outcome.
    std::string why;
    const bool placed = c.place_local_limit_order(r.symbol, r.side, r.amount, r.price, r.strategy_name, r.strategy_id,
                                                  r.base, r.level, r.parent_order_id, &why);
    return OrderOutcome{placed, why};
  };
  d.place_market = [&c](const OrderRequest& r) {
    std::string why;
    const bool placed = c.place_local_market_order(r.symbol, r.side, r.amount, r.price, r.strategy_name,
                                                   r.strategy_id, r.base, r.level, r.parent_order_id, &why);
    return OrderOutcome{placed, why};
  };
  d.mark_handled = [&c](int64_t id, const std::string& name) { c.mark_order_handled(id, name); };
  d.order_strategy = [&c](int64_t id) { return c.order_strategy(id); };
  d.live_price = [&c](const std::string& symbol) { return c.live_price(symbol); };
  return d;
}

StrategyIdSink client_strategy_ids(BinanceClient& c) {
  return [&c](const std::vector<std::pair<std::string, uint64_t>>& ids) { c.assign_strategy_ids(ids); };
}

void switch_account_of_strategies(NodeChainEditor& editor, BinanceClient& client, const Account& account) {
  std::lock_guard lock(editor.worker_mutex);
  // Runs stop only when strategies are loaded for a different owner; switching to the same account
  // keeps them running.
  if (editor.loaded && editor.owner != account.title) editor.stop_all();
  client.set_account(account);
  // The editor takes the account as the client reports it after the set_account on the line above.
  editor.switch_owner(client.active_account(), account.watchlist, client_strategy_ids(client));
}

void release_removed_account(NodeChainEditor& editor, BinanceClient& client, const std::vector<std::string>& watchlist) {
  std::lock_guard lock(editor.worker_mutex);  // no runner tick between the save and letting go
  editor.switch_owner("", watchlist);         // saves the account's strategies, then holds none
  // Empty keys leave the client with no account once the strategies are saved.
  client.set_account(AccountKeys{});
}

SignalSources make_bridge_signals(PrismBridge& bridge) {
  SignalSources s;
  s.prism = [&bridge](const std::string& symbol) {
    PrismSignalView v;
    Prism::Engine* engine = bridge.engine();
    // Without an engine the view keeps its default values, has_signal included.
    if (!engine) return v;
    const Prism::SignalSnapshot snap = engine->get_signal(symbol);
    v.has_signal = snap.has_signal;
    v.score = snap.score;
    v.ranging = snap.ranging;
    v.direction = snap.last_signal.direction;
    v.passed = snap.last_signal.passed;
    v.atr = snap.last_signal.atr;
    v.entry = snap.last_signal.entry_price;
    v.stop = snap.last_signal.stop_loss;
    v.time = snap.last_signal.time;
    return v;
  };
  s.barman_check = [&bridge](const std::string& symbol, int minutes, int direction, int count) {
    BarmanConfirm c;
    bridge.wait_loaded();  // the rings are seeded from prism.bin once it is read
    c.confirmed =
        bridge.barman().barman_check_streak(symbol, minutes, direction, count, &c.time, &c.move, &c.volatility);
    return c;
  };
  s.barman_ring = [&bridge](const std::string& symbol, int minutes) {
    bridge.wait_loaded();
    return bridge.barman().barman_ring(symbol, minutes);
  };
  return s;
}

bool wire_strategy_runtime(LuaEngine& lua, NodeChainEditor& editor, BinanceClient& client, PrismBridge& bridge) {
  // When the engine can't open, nothing is installed and the client's callbacks stay as they were.
  if (!lua.open()) return false;
  lua.set_order_handler(editor.make_order_handler(make_client_desk(client)));
  lua.set_signal_sources(make_bridge_signals(bridge));
  client.wake_runner = [&editor] { editor.wake_worker(); };
  client.forget_order = [&lua](const std::string& name, int64_t id) { lua.forget_order(name, id); };
  return true;
}
