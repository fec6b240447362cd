#pragma once
// The Strategies page: one tab per strategy of the active account, each with its panel (toolbar,
// settings, block canvas, script view, action bar) beside the run-log panel. UI thread only.
#include "exchange/market_types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AppState;
class NodeChainEditor;

// What the page needs of the exchange client (the shell binds it to the client; tests to fakes).
struct StrategiesFeed {
  std::string account_name;
  // Runs `read` with the client's order list (newest first) while the client holds it steady.
  std::function<void(const std::function<void(const std::vector<Order>&)>& read)> with_orders;
  // Retargets the orders of a strategy to its new title.
  std::function<void(uint64_t strategy_id, const std::string& title)> rename_orders;
};

// One frame of the page; takes the editor's worker_mutex for the whole frame.
void render_strategies_page(NodeChainEditor& editor, const StrategiesFeed& feed, AppState& state);

// Applies a variable name whose input is still being edited, and saves: the program ends while
// the edit is open. The caller holds worker_mutex.
void finish_variable_name_edit(NodeChainEditor& editor);

// Payload names of the canvas's drag and drop.
inline constexpr const char* kNewBlockPayload = "ALGO_BLOCK_GENERAL";
inline constexpr const char* kMoveBlockPayload = "ALGO_BLOCK_MOVE";
