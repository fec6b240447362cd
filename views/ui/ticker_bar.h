#pragma once
// The strip across the top of every page: one card per watched symbol (click: chart symbol,
// drag: reorder), paging arrows, "+" for the SELECT ASSETS picker and the account box. Each
// frame it also hands a changed watch list on to the exchange client and PRISM.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/market_types.h"

struct AppState;
class BinanceClient;

class TickerBar {
 public:
  void render(BinanceClient& client, AppState& state, std::function<void(std::string)> on_select);
  void render_ticker_picker(BinanceClient& client, AppState& state, std::function<void(std::string)> on_select);

  bool picker_open = false;
  char search[64] = {};
  int32_t page_offset = 0;
  int32_t filter = 0;  // 0 "ALL", 1 "CURRENT"
  uint32_t loading_texture = 0;
  int32_t loading_width = 0;

  // Told the new watch list when its members change (the shell binds PrismBridge::add_symbols).
  std::function<void(const std::vector<std::string>&)> add_symbols;
  // The picker's list source; empty = the client's all-symbols list. Runs on the loader thread.
  std::function<std::vector<TickerInfo>(BinanceClient&)> fetch_assets;

  // The picker list as the loader thread fills it. Shared with the (detached) thread, so a bar
  // that goes away first leaves the thread nothing dangling.
  struct PickerList {
    std::vector<TickerInfo> assets;
    std::atomic<bool> loaded{false};
    std::atomic<bool> loading{false};
  };
  bool assets_loaded() const { return picker->loaded.load(std::memory_order_acquire); }
  bool assets_loading() const { return picker->loading.load(std::memory_order_acquire); }

 private:
  void hand_over_watchlist(BinanceClient& client, const AppState& state);
  void start_loader(BinanceClient& client);
  void draw_card(int32_t index, const std::string& symbol, bool current, float price, float change,
                 AppState& state, const std::function<void(std::string)>& on_select);

  std::shared_ptr<PickerList> picker = std::make_shared<PickerList>();
  bool picker_needs_centre = false;
  // The picker list in `picker` was sorted by the table's sort; cleared for each fresh load, since
  // the table flags a sort only when the user changes it.
  bool picker_sorted = false;
};
