#pragma once
// Two small windows: "Controls" (the chart interval, the symbol's base asset and price, and a
// syncing note while a market switch runs) and "AI Assistant" (a button that asks the local
// language model for advice on the chart candles, and its streamed answer).
#include <functional>
#include <string>
#include <vector>

#include "market/candle.h"

class AIBridge;
class MarketSwitch;

class ControlPanel {
 public:
  // `on_interval` receives a chosen interval label; `candles` are the chart's, oldest first;
  // `market_switch` tells whether a change of symbol or interval is still loading.
  void render(float price, const std::string& symbol, const MarketSwitch& market_switch,
              std::function<void(std::string)> on_interval, AIBridge& bridge, const std::vector<Candle>& candles);

 private:
  void render_controls(float price, const std::string& symbol, const MarketSwitch& market_switch,
                       const std::function<void(std::string)>& on_interval);
  void render_assistant(const std::string& symbol, AIBridge& bridge, const std::vector<Candle>& candles);
};
