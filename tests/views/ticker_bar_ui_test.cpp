// The ticker bar in headless frames against an idle client: dragging a card, the hand-over to
// the client, and the picker's ADD and REMOVE.
#include <gtest/gtest.h>

#include <algorithm>

#include "exchange/binance_client.h"
#include "shell/app_state.h"
#include "tests/shell_ui/text_capture.h"
#include "tests/support/ui_harness.h"
#include "tests/support/wait_until.h"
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
    ASSERT_TRUE(wait_until([this] { return bar.assets_loaded(); }));
    ui.frames(2, draw);
  }

  BinanceClient client;
  AppState state;
  TickerBar bar;
  std::vector<std::string> selected;
  std::vector<std::vector<std::string>> prism_calls;
  test::UiHarness ui{ImVec2(1600, 900)};
  TextCapture capture;
  test::UiHarness::Draw draw = capture.wrap([this] {
    bar.render(client, state, [this](std::string s) { selected.push_back(std::move(s)); });
  });

  // The picker's rows as drawn in the last frame, by base asset, top to bottom.
  std::vector<std::string> picker_rows() const {
    std::vector<std::pair<size_t, std::string>> at;
    for (const char* base : {"BTC", "ETH", "BNB", "SOL", "XRP"})
      if (size_t p = capture.text().find(base); p != std::string::npos) at.emplace_back(p, base);
    std::sort(at.begin(), at.end());
    std::vector<std::string> rows;
    for (auto& [p, base] : at) rows.push_back(base);
    return rows;
  }
  // The centre of the picker table's "Price" header (headers are found through their table).
  ImVec2 price_header_centre() const {
    ImGuiContext& g = *ui.context();
    for (int i = 0; i < g.Tables.GetMapSize(); ++i)
      if (ImGuiTable* t = g.Tables.TryGetMapData(i); t && t->ColumnsCount == 4) {
        const ImGuiTableColumn& price = t->Columns[1];
        return ImVec2((price.MinX + price.MaxX) * 0.5f, t->OuterRect.Min.y + ImGui::GetFontSize() * 0.5f + 2);
      }
    ADD_FAILURE() << "no picker table";
    return ImVec2(0, 0);
  }
  // Whether a line or rectangle in the drop-target amber was drawn inside `r` in the last frame.
  bool amber_inside(const ImRect& r) const {
    const ImU32 amber = ImGui::GetColorU32(ImVec4(0.91f, 0.63f, 0.13f, 1.0f));
    ImRect around = r;
    around.Expand(2);
    const ImDrawData* data = ui.draw_data();
    for (int i = 0; i < data->CmdListsCount; ++i)
      for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
        if (v.col == amber && around.Contains(v.pos)) return true;
    return false;
  }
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

TEST_F(TickerBarUi, ACardDraggedOverAnotherOutlinesItBeforeTheDrop) {
  ui.frames(2, draw);
  const auto cards = ui.find_all("##btn");
  ASSERT_EQ(cards.size(), 4u);
  ui.move_mouse(cards[0].rect.GetCenter());
  ui.frame(draw);
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  ui.frame(draw);
  const ImVec2 from = cards[0].rect.GetCenter(), to = cards[2].rect.GetCenter();
  for (int i = 1; i <= 6; ++i) {
    ui.move_mouse(ImVec2(from.x + (to.x - from.x) * i / 6, from.y));
    ui.frame(draw);
  }
  ui.frame(draw);  // held still over the third card
  EXPECT_TRUE(amber_inside(cards[2].rect)) << "the card under the dragged one is outlined";
  EXPECT_FALSE(amber_inside(cards[1].rect));
  EXPECT_EQ(state.watchlist[0], "BTCUSDT") << "nothing moves before the drop";
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  ui.frames(2, draw);
  EXPECT_EQ(state.watchlist[2], "BTCUSDT");
  EXPECT_FALSE(amber_inside(cards[2].rect)) << "the outline goes with the drag";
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

// ImGui flags a sort only when the user changes it: a list fetched again at the next opening is
// sorted by the sort the table still shows.
TEST_F(TickerBarUi, TheChosenSortStaysAfterReopening) {
  ui.frames(2, draw);
  open_picker();
  const std::vector<std::string> by_price = {"XRP", "SOL", "BNB", "ETH", "BTC"};
  EXPECT_EQ(picker_rows(), (std::vector<std::string>{"BNB", "BTC", "ETH", "SOL", "XRP"})) << "by asset at first";
  ui.click_at(price_header_centre(), draw);
  ui.frame(draw);
  ASSERT_EQ(picker_rows(), by_price);

  ui.click_at(ImVec2(5, 890), draw);  // outside: closes the picker
  ui.frame(draw);
  ASSERT_FALSE(bar.picker_open);
  open_picker();
  EXPECT_EQ(picker_rows(), by_price) << "the header still shows Price";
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
