#pragma once
// The trading desk: the "TRADING DESK" window the frame loop draws after the Market page. It
// lists the strategies of the chart symbol with a run/stop button each, the symbol's orders that
// concern them (a selected order is marked on the chart), and, for test accounts, a manual order
// form. UI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "strategies/desk_rules.h"

struct AppState;
class BinanceClient;
class NodeChainEditor;

class StrategiesWindow {
 public:
  // One frame. Takes the editor's worker_mutex only to copy the strategy list and to run a
  // strategy's toggle, and the client's locks only through its own methods.
  void render(BinanceClient& client, AppState& state, NodeChainEditor& editor);

  // The result of the last OPEN ORDER, shown under the button; empty before the first.
  const std::string& message() const { return message_; }

 private:
  void render_strategies(const std::vector<DeskStrategy>& listed, AppState& state, NodeChainEditor& editor,
                         float height);
  void render_orders(const std::vector<Order>& rows, BinanceClient& client, AppState& state, float height,
                     bool test_account);
  void render_form(BinanceClient& client, AppState& state, const std::string& symbol, bool test_account);
  void open_order(BinanceClient& client, const AppState& state, const std::string& symbol);

  std::string last_symbol_;    // the chart symbol of the previous frame
  int32_t last_side_ = -1;     // AppState::desk_side of the previous frame
  float slider_fraction_ = 0;  // the amount slider's position, 0..1
  std::string message_;
  bool message_ok_ = false;
};
