#pragma once
// The Market page: the "Market Chart" window with the chart column (header with the interval
// buttons, then the chart) and the order-book column (header with the mode buttons and the
// grouping combo, then the book). The frame loop draws the trading desk after it.
#include <cstdint>
#include <functional>
#include <string>

#include "views/market_feed.h"

struct AppState;
class BinanceClient;
class ChartView;
class MarketSwitch;
class OrderBookPanel;
struct MarketPageState;

// Textures of the three order-book mode icons, handed out by the shell at start-up (0 = none).
struct MarketIcons {
  uint32_t ob_all = 0;
  uint32_t ob_bid = 0;
  uint32_t ob_ask = 0;
};

// What the page keeps between frames. The application owns one of each and hands them over by
// reference; a test builds its own.
struct MarketPageParts {
  MarketPageState& page;
  ChartView& chart;
  OrderBookPanel& book;
  const MarketIcons& icons;
};

// One frame of the page (UI thread). `change_interval` is called with the label of a clicked
// interval button.
void render_market_page(AppState& state, MarketPageParts& parts, const MarketFeed& feed,
                        const std::function<void(const std::string&)>& change_interval);

// The page fed by the exchange client (`feed` = market_feed_for(client), built once); its
// interval buttons switch the client's interval through `sw`.
void render_market_page(AppState& state, MarketPageParts& parts, const MarketFeed& feed, BinanceClient& client,
                        MarketSwitch& sw);
