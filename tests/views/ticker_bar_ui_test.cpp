// The ticker bar in headless frames against an idle client: dragging a card, the hand-over to
// the client, and the picker's ADD and REMOVE.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "exchange/binance_client.h"
#include "shell/app_state.h"
#include "tests/support/ui_harness.h"
#include "views/ui/ticker_bar.h"

namespace {

class TickerBarUi : public ::testing::Test {
 protected:
  void SetUp() override {
    client.set_chart_market({"BNBUSDT", "1h", state.watchlist});
    bar.add_symbols = [this](const std::vector<std::string>& list) { prism_calls.push_back(list); };
    bar.fetch_assets = [](BinanceClient&) {
      return std::vector<TickerInfo>{{"BTCUSDT", 65000, 1}, {"ETHUSDT", 3000, -1}, {"BNBUSDT", 600, 0},
                                     {"SOLUSDT", 150, 2}, {"XRPUSDT", 0.5f, 3}};
    };
  }

  void open_picker() {
    ASSERT_TRUE(ui.click("+", draw));
    for (int i = 0; i < 200 && !bar.assets_loaded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(bar.assets_loaded());
    ui.frames(2, draw);
  }

  BinanceClient client;
  AppState state;
  TickerBar bar;
  std::vector<std::string> selected;
  std::vector<std::vector<std::string>> prism_calls;
  test::UiHarness ui{ImVec2(1600, 900)};
  test::UiHarness::Draw draw = [this] {
    bar.render(client, state, [this](std::string s) { selected.push_back(std::move(s)); });
  };
};

TEST_F(TickerBarUi, ClickSelectsAndDragReordersWithoutResubscribing) {
  ui.frames(2, draw);
  const auto cards = ui.find_all("##btn");
  ASSERT_EQ(cards.size(), 4u);
  ASSERT_TRUE(ui.click("##btn", draw));  // the first card
  EXPECT_EQ(selected, std::vector<std::string>{"BTCUSDT"});

  client.resubscribe = false;
  ui.drag(cards[0].rect.GetCenter(), cards[2].rect.GetCenter(), draw, 6);
  ui.frames(2, draw);
  const std::vector<std::string> reordered = {"ETHUSDT", "BNBUSDT", "BTCUSDT", "SOLUSDT"};
  EXPECT_EQ(state.watchlist, reordered);
  EXPECT_EQ(client.chart_market().watchlist, reordered);
  EXPECT_FALSE(client.resubscribe.load());
  EXPECT_TRUE(prism_calls.empty());
}

TEST_F(TickerBarUi, PickerAddsAndRemoves) {
  ui.frames(2, draw);
  open_picker();
  ASSERT_TRUE(ui.exists("SELECT ASSETS"));
  client.resubscribe = false;
  ASSERT_TRUE(ui.click("ADD", draw));  // XRPUSDT: the only row not watched
  ui.frames(1, draw);
  const std::vector<std::string> five = {"BTCUSDT", "ETHUSDT", "BNBUSDT", "SOLUSDT", "XRPUSDT"};
  EXPECT_EQ(state.watchlist, five);
  EXPECT_EQ(client.chart_market().watchlist, five);
  EXPECT_TRUE(client.resubscribe.load());
  ASSERT_EQ(prism_calls.size(), 1u);
  EXPECT_EQ(prism_calls[0], five);

  // Removing the chart symbol (BNBUSDT, third on the list, first in the table sorted by asset)
  // selects the entry now at its place.
  const auto removes = ui.find_all("REMOVE");
  ASSERT_EQ(removes.size(), 5u);
  ui.click_at(removes[0].rect.GetCenter(), draw);
  ui.frames(1, draw);
  EXPECT_EQ(state.watchlist, (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"}));
  EXPECT_EQ(selected, std::vector<std::string>{"SOLUSDT"});
}

TEST_F(TickerBarUi, LoaderRunsOncePerOpening) {
  int fetches = 0;
  bar.fetch_assets = [&fetches](BinanceClient&) {
    ++fetches;
    return std::vector<TickerInfo>{};
  };
  ui.frames(3, draw);
  EXPECT_EQ(fetches, 0);  // closed: nothing is fetched
  open_picker();
  ui.frames(3, draw);
  EXPECT_EQ(fetches, 1);
}

}  // namespace
