#pragma once
// What the Market page reads from the exchange client each frame. Each call takes the client's
// lock that guards the data and returns a copy, so the page draws from copies only. The
// client binding fills these in; tests and the benchmark hand in fakes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "market/candle.h"
#include "views/order_book.h"
#include "views/trade_overlay.h"

// The exchange as the page shows it: unreachable while the last attempt to connect failed and
// none succeeded since; the client keeps trying meanwhile.
struct MarketConnection {
  bool unreachable = false;
  std::string host;
  std::string reason;
};

// Grouping steps of a symbol's book. Until the symbol's filters are read, `steps` are the
// defaults and `known` is false: they are drawn but never stored as the symbol's grouping.
struct GroupingSteps {
  GroupingSteps(std::vector<double> list = {}, bool read = true) : steps(std::move(list)), known(read) {}
  std::vector<double> steps;
  bool known;
};

struct MarketFeed {
  // Chart symbol and interval, read together under the candle lock.
  std::function<void(std::string& symbol, std::string& interval)> market;
  // Last price of the chart symbol (an atomic in the client).
  std::function<float()> current_price;
  // 24-hour change in percent of a symbol from the ticker map; 0 without a ticker.
  std::function<double(const std::string& symbol)> change_percent;
  // Counter bumped by every candle change the chart must redraw.
  std::function<uint32_t()> update_counter;
  // Candles (open times, oldest first) and the still-open live candle, under the candle lock.
  std::function<void(std::vector<Candle>& candles, Candle& live, bool& live_valid)> copy_candles;
  // Markers of the selected order (0 = none), built under the account lock.
  std::function<TradeOverlay(int64_t selected_order_id)> trade_overlay;
  // Book version (the last applied update id) and a copy of both sides, under the book lock.
  // The copy replaces what the maps held (assigning into them reuses their nodes).
  std::function<int64_t()> book_version;
  std::function<void(BidLevels& bids, AskLevels& asks, int64_t& version)> copy_book;
  // Grouping steps of a symbol's book and its price decimals (nullopt until the filters are
  // read). Neither waits on the network.
  std::function<GroupingSteps(const std::string& symbol)> price_steps;
  std::function<std::optional<int32_t>(const std::string& symbol)> price_decimals;
  // Asks the client for `count` older candles of the chart series, without waiting for them;
  // loading_older is true until they arrived or the request failed.
  std::function<bool(unsigned count)> load_older;
  std::function<bool()> loading_older;
  // Why the client holds back (rate limit, ban, reconnect back-off); "" while all is well.
  std::function<std::string()> network_notice;
  // The state of the connection to the exchange; empty = always reachable.
  std::function<MarketConnection()> connection;
};
