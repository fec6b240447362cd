// The trading desk in headless frames against a test account's simulation: manual orders and
// their refusals, run/stop with its confirmations, CANCEL with and without "Don't ask anymore",
// and the order selection that marks the chart.
#include <gtest/gtest.h>

#include <mutex>

#include "exchange/binance_client.h"
#include "shell/app_state.h"
#include "shell/ui/confirm_dialog.h"
#include "strategies/node_chain_editor.h"
#include "strategies/ui/strategies_window.h"
#include "tests/shell_ui/text_capture.h"
#include "tests/strategies_ui/confirmation_check.h"
#include "tests/strategies/accounts_fixture.h"
#include "tests/strategies/blocks.h"
#include "tests/support/text_fit.h"
#include "tests/support/ui_harness.h"

namespace {

// Fixture that gives the test owner's simulated account 1000 USDT and 1 BTC, puts the chart on
// BTCUSDT at 100 and switches the editor to that owner. Every frame, draw renders the desk and
// then the confirm dialog through the text capture, so tests can check both the shown texts and
// the dialog.
class TradingDeskUi : public AccountsDataTest {
 protected:
  void SetUp() override {
    AccountsDataTest::SetUp();
    client.set_account(AccountKeys{kTestOwner, "", "", true});
    {
      // The balances are set under the account lock and then saved, so the owner's state file
      // holds this start before any test compares it.
      auto lock = client.test_lock_account();
      client.usdt = 1000;
      client.balances = {{"BTC", 1.0, 0.0}};
      ASSERT_TRUE(client.save_local_state());
    }
    client.set_chart_market({"BTCUSDT", "1h", {"BTCUSDT", "ETHUSDT"}});
    client.current_price = 100.0f;
    {
      // Strategies are changed only under worker_mutex, and the tests below lock it the same way
      // whenever they touch them.
      std::lock_guard lock(editor.worker_mutex);
      editor.switch_owner(kTestOwner, {"BTCUSDT"});
    }
    draw = capture.wrap([this] {
      desk.render(client, state, editor);
      ConfirmDialog::instance().draw(state);
    });
    // Two frames let the desk lay out and prefill the price before a test looks for its items.
    ui.frames(2, draw);
  }
  void TearDown() override {
    // A dialog left open by a failed test is dismissed here, because the dialog is a single shared
    // instance that would otherwise carry into the next test.
    if (ConfirmDialog::instance().is_open()) ui.press_key(ImGuiKey_Escape, draw);
    AccountsDataTest::TearDown();
  }

  // snprintf cuts the texts to the fixed buffer sizes. The two frames that follow let the desk
  // read the new values before a click.
  void set_texts() {
    std::snprintf(state.desk_price_text, sizeof state.desk_price_text, "%s", price_text.c_str());
    std::snprintf(state.desk_amount_text, sizeof state.desk_amount_text, "%s", amount_text.c_str());
    ui.frames(2, draw);
  }
  // After the click, one more frame draws the outcome message. A failed ASSERT leaves only this
  // helper, not the test.
  void order(const std::string& price, const std::string& amount) {
    price_text = price;
    amount_text = amount;
    set_texts();
    ASSERT_TRUE(ui.click("OPEN ORDER", draw));
    ui.frame(draw);
  }
  // The centre of the side tab (0 BUY, 1 SELL): tabs are found through their bar.
  ImVec2 side_tab_centre(int side) {
    // The first tab bar with exactly two tabs is taken as the side bar. The x is the bar's left
    // edge plus the tab's offset plus half its width, and the y is the bar's vertical centre.
    ImGuiContext& g = *ui.context();
    for (int i = 0; i < g.TabBars.GetMapSize(); ++i)
      if (ImGuiTabBar* bar = g.TabBars.TryGetMapData(i); bar && bar->Tabs.Size == 2) {
        const ImGuiTabItem& t = bar->Tabs[side];
        return ImVec2(bar->BarRect.Min.x + t.Offset + t.Width * 0.5f, bar->BarRect.GetCenter().y);
      }
    // Records a non-fatal failure and returns the origin, so the caller's click goes nowhere
    // instead of crashing.
    ADD_FAILURE() << "no side tabs";
    return ImVec2(0, 0);
  }
  std::vector<Order> orders() const { return client.order_list(); }
  double usdt() const { return client.funds().usdt; }
  AlgoWindow& first() { return editor.strategies.front(); }

  BinanceClient client;
  LuaEngine lua;
  NodeChainEditor editor{lua};
  AppState state;
  StrategiesWindow desk;
  test::UiHarness ui{ImVec2(1600, 900)};
  TextCapture capture;
  test::UiHarness::Draw draw;
  std::string price_text, amount_text;
};

// The price is filled in from the current price only when the chart's symbol changes, so 105
// leaves "100.00" in place. The shown format changes with size: 100.0 gives "100.00" and 0.5 gives
// "0.500000".
TEST_F(TradingDeskUi, PriceIsPrefilledOncePerSymbol) {
  EXPECT_STREQ(state.desk_price_text, "100.00");
  client.current_price = 105.0f;
  ui.frames(2, draw);
  EXPECT_STREQ(state.desk_price_text, "100.00") << "a typed or filled price survives price changes";
  client.set_chart_market({"ETHUSDT", "1h", {"BTCUSDT", "ETHUSDT"}});
  client.current_price = 0.5f;
  ui.frames(2, draw);
  EXPECT_STREQ(state.desk_price_text, "0.500000");
}

TEST_F(TradingDeskUi, LimitBuyBelowThePriceAndMarketSell) {
  {
    std::lock_guard lock(editor.worker_mutex);
    first().ticker = "ETHUSDT";  // no strategy trades BTCUSDT: the desk lists all its orders
  }
  price_text = "90";
  set_texts();
  // The amount is typed through the real input field here rather than written by set_texts, which
  // also checks the keyboard path.
  ASSERT_TRUE(ui.click("##op_amount", draw));
  ui.type_text("2", draw);
  EXPECT_STREQ(state.desk_amount_text, "2");
  ASSERT_TRUE(ui.click("OPEN ORDER", draw));
  ui.frame(draw);
  EXPECT_EQ(desk.message(), "BUY limit order placed");
  EXPECT_TRUE(capture.shows("BUY limit order placed")) << "the message shows under the button";
  ASSERT_EQ(orders().size(), 1u);
  EXPECT_TRUE(orders()[0].active);
  EXPECT_DOUBLE_EQ(orders()[0].price, 90);
  EXPECT_DOUBLE_EQ(orders()[0].amount, 2);
  EXPECT_TRUE(orders()[0].strategy_name.empty());
  // 2 BTC at 90 reserves 180 USDT while the limit order is open.
  EXPECT_DOUBLE_EQ(usdt(), 1000 - 180);

  ui.click_at(side_tab_centre(1), draw);  // SELL
  ui.frame(draw);
  EXPECT_EQ(state.desk_side, 1);
  // A price of "0" makes a market order, which fills at the current 100: selling 0.5 BTC adds 50
  // USDT. The newest order comes first in the list.
  order("0", "0.5");
  EXPECT_EQ(desk.message(), "SELL market order executed");
  ASSERT_EQ(orders().size(), 2u);
  EXPECT_TRUE(orders()[0].filled);
  EXPECT_EQ(orders()[0].side, "SELL");
  EXPECT_DOUBLE_EQ(orders()[0].price, 100);
  EXPECT_DOUBLE_EQ(usdt(), 1000 - 180 + 50);
  EXPECT_EQ(ui.find_all("##order_row_sel").size(), 2u) << "both orders are listed";
}

TEST_F(TradingDeskUi, RefusedOrdersSayWhyAndChangeNothing) {
  struct Case {
    const char* price;
    const char* amount;
    const char* message;
  };
  // An empty amount is refused like zero. The price is checked before the amount.
  const Case cases[] = {
      {"-5", "1", "Price must not be negative"},
      {"1.2.3", "1", "Price must be a number"},
      {"90", "0", "Amount must be > 0"},
      {"90", "-1", "Amount must be > 0"},
      {"0", "", "Amount must be > 0"},
  };
  // A snapshot of the saved state, which must stay byte for byte the same after every refusal.
  const std::string file_before = read(std::string(kTestOwner) + "_test.bin");
  for (const Case& c : cases) {
    order(c.price, c.amount);
    EXPECT_EQ(desk.message(), c.message) << c.price << " / " << c.amount;
    EXPECT_TRUE(capture.shows(c.message)) << c.message;
    EXPECT_TRUE(orders().empty()) << c.message;
    EXPECT_DOUBLE_EQ(usdt(), 1000) << c.message;
  }
  EXPECT_EQ(read(std::string(kTestOwner) + "_test.bin"), file_before);

  // An order the balance does not cover cannot be opened.
  order("90", "20");
  EXPECT_TRUE(orders().empty());
  EXPECT_DOUBLE_EQ(usdt(), 1000);
}

// The slider at 100 % gives the most the balance covers, rounded down to the amount's eight
// decimals (rounding to nearest would ask for a hair more and disable OPEN ORDER).
TEST_F(TradingDeskUi, TheSliderAtFullScaleGivesAnAmountThatCanBeOrdered) {
  struct Case {
    const char* what;
    int side;
    const char* price;
    double btc_free;
    const char* amount;
    const char* message;
  };
  // 1000 / 7 = 142.857142857…, which floors to 142.85714285; rounding to nearest would give …86,
  // costing a little over 1000. Likewise 0.123456789 BTC floors to 0.12345678 instead of …79.
  const Case cases[] = {
      {"BUY 1000 USDT at 7", 0, "7", 1.0, "142.85714285", "BUY limit order placed"},
      {"SELL all of 0.123456789 BTC", 1, "0", 0.123456789, "0.12345678", "SELL market order executed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto lock = client.test_lock_account();
      client.usdt = 1000;
      // Reset on each pass, because the first case's limit order reserves USDT.
      client.balances = {{"BTC", c.btc_free, 0.0}};
    }
    state.desk_side = c.side;
    price_text = c.price;
    amount_text = "";
    set_texts();
    const std::optional<test::FoundItem> slider = ui.find("##asset_slider");
    ASSERT_TRUE(slider);
    // Dragged past the right end: the fraction stops at 1.
    ui.drag(slider->rect.GetCenter(), ImVec2(slider->rect.Max.x + 40, slider->rect.GetCenter().y), draw);
    EXPECT_STREQ(state.desk_amount_text, c.amount);
    const size_t before = orders().size();
    ASSERT_TRUE(ui.click("OPEN ORDER", draw));
    ui.frame(draw);
    EXPECT_EQ(desk.message(), c.message);
    EXPECT_EQ(orders().size(), before + 1) << "OPEN ORDER was enabled";
  }
}

TEST_F(TradingDeskUi, RunAndStopAskFirstUnlessToldNotTo) {
  ASSERT_EQ(editor.strategies.size(), 1u);
  // On a stopped strategy the run button asks "RUN STRATEGY?" first, and Enter confirms it.
  ASSERT_TRUE(ui.click("##btn_run", draw));
  ASSERT_TRUE(ConfirmDialog::instance().is_open());
  EXPECT_EQ(ConfirmDialog::instance().request().title, "RUN STRATEGY?");
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_TRUE(first().running);
  // The skip flag stops the strategy without a dialog. Its first click above asked because that
  // click started the strategy.
  state.skip_stop_confirm = true;
  ASSERT_TRUE(ui.click("##btn_run", draw));
  EXPECT_FALSE(ConfirmDialog::instance().is_open());
  EXPECT_FALSE(first().running) << "stopped at once";
}

TEST_F(TradingDeskUi, AConfirmationActsOnItsOwnStrategyOnly) {
  ASSERT_TRUE(ui.click("##btn_run", draw));
  ASSERT_TRUE(ConfirmDialog::instance().is_open());
  {
    // Before the answer, the strategy is replaced by another one in the same place.
    std::lock_guard lock(editor.worker_mutex);
    // The replacement sits at the same index. The pending answer must not start whatever now
    // occupies that place.
    AlgoWindow other;
    other.title = "OTHER";
    other.ticker = "BTCUSDT";
    editor.strategies = {other};
  }
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_FALSE(first().running) << "the strategy in its place was not started";
}

TEST_F(TradingDeskUi, AConfirmationSetsTheStateItAskedFor) {
  // The shared check in confirmation_check.h calls the lambda again each time it needs the
  // strategy, so it always sees the current first one.
  expect_a_confirmation_sets_the_state_it_asked_for(ui, draw, editor, [this]() -> AlgoWindow& { return first(); });
}

TEST_F(TradingDeskUi, IncompleteStrategiesCannotBeStartedHere) {
  {
    std::lock_guard lock(editor.worker_mutex);
    // A variable block whose setting is "--" makes the strategy's logic invalid. The run button
    // then shows the reason on hover and does nothing on click.
    first().blocks = {make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "--"; })};
  }
  ui.frames(2, draw);
  ASSERT_TRUE(ui.hover("##btn_run", draw));
  EXPECT_TRUE(capture.shows("Strategy logic contains errors"));
  ASSERT_TRUE(ui.click("##btn_run", draw));
  EXPECT_FALSE(ConfirmDialog::instance().is_open());
  EXPECT_FALSE(first().running);
}

TEST_F(TradingDeskUi, CancelAsksFirstAndTheSkipFlagCancelsAtOnce) {
  // Two limit orders, at 90 and at 80, reserve 170 USDT. The list is newest first, so buttons[0]
  // and orders()[0] are both the order at 80.
  ASSERT_TRUE(client.place_local_limit_order("BTCUSDT", "BUY", 1, 90, "", 0, 0, 0, 0));
  ASSERT_TRUE(client.place_local_limit_order("BTCUSDT", "BUY", 1, 80, "", 0, 0, 0, 0));
  ui.frames(2, draw);
  std::vector<test::FoundItem> buttons = ui.find_all("CANCEL##btn");
  ASSERT_EQ(buttons.size(), 2u);
  ui.click_at(buttons[0].rect.GetCenter(), draw);  // the newest: at 80
  ASSERT_TRUE(ConfirmDialog::instance().is_open());
  EXPECT_EQ(ConfirmDialog::instance().request().title, "CANCEL ORDER?");
  EXPECT_TRUE(orders()[0].active) << "nothing happens before the answer";
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_TRUE(orders()[0].canceled);
  EXPECT_TRUE(orders()[1].active);

  // With the flag set, the remaining order at 90 is canceled on the click itself, without a
  // dialog.
  state.skip_cancel_confirm = true;
  ui.frames(2, draw);
  buttons = ui.find_all("CANCEL##btn");
  ASSERT_EQ(buttons.size(), 1u);
  ui.click_at(buttons[0].rect.GetCenter(), draw);
  EXPECT_FALSE(ConfirmDialog::instance().is_open());
  EXPECT_TRUE(orders()[1].canceled);
  EXPECT_DOUBLE_EQ(usdt(), 1000) << "both reservations came back";
}

TEST_F(TradingDeskUi, ARowClickSelectsTheOrderForTheChartAndASecondClearsIt) {
  // A market order fills at once, giving one row to select.
  ASSERT_TRUE(client.place_local_market_order("BTCUSDT", "BUY", 1, 0, "", 0, 0, 0, 0));
  ui.frames(2, draw);
  const int64_t id = orders()[0].order_id;
  ASSERT_TRUE(ui.click("##order_row_sel", draw));
  EXPECT_EQ(state.selected_order_id, id);
  // Clicking the same row again clears the selection back to 0.
  ASSERT_TRUE(ui.click("##order_row_sel", draw));
  EXPECT_EQ(state.selected_order_id, 0);
}

TEST_F(TradingDeskUi, TheSplitterMovesTheOrderPaneAndASmallWindowKeepsTheStoredHeight) {
  ASSERT_TRUE(client.place_local_limit_order("BTCUSDT", "BUY", 1, 90, "", 0, 0, 0, 0));
  ui.frames(2, draw);
  const std::optional<test::FoundItem> bar = ui.find("##h_splitter");
  ASSERT_TRUE(bar);
  // Dragging the splitter 40 pixels up grows the stored history height from 120 to 160.
  ui.drag(bar->rect.GetCenter(), ImVec2(bar->rect.GetCenter().x, bar->rect.GetCenter().y - 40), draw);
  EXPECT_NEAR(state.desk_history_height, 160, 1) << "dragged 40 up from the 120 it starts with";
  // A window too small for that height draws less, but the stored height stays.
  ImGui::SetWindowSize("TRADING DESK", ImVec2(500, 300));
  ui.frames(2, draw);
  EXPECT_NEAR(state.desk_history_height, 160, 1);
}

TEST_F(TradingDeskUi, ARealAccountGetsNoFormAndNoCancel) {
  ASSERT_TRUE(client.place_local_limit_order("BTCUSDT", "BUY", 1, 90, "", 0, 0, 0, 0));
  {
    auto lock = client.test_lock_account();
    client.local_simulation = false;  // as a real account's sync leaves it, without the network
  }
  ui.frames(2, draw);
  EXPECT_FALSE(ui.exists("CANCEL##btn"));
  price_text = "0";
  amount_text = "0.1";
  set_texts();
  // The click itself succeeds, but no order is placed and no message is set. The hover tooltip
  // gives the reason.
  ASSERT_TRUE(ui.click("OPEN ORDER", draw));
  EXPECT_EQ(orders().size(), 1u);
  EXPECT_TRUE(desk.message().empty());
  ASSERT_TRUE(ui.hover("OPEN ORDER", draw));
  EXPECT_TRUE(capture.shows("Only available for testnet accounts"));
}

// At its first-use size the desk shows every header, strategy name with its status and CANCEL
// whole, at the program's font and both common scales, with enough orders to scroll.
TEST_F(TradingDeskUi, ShowsItsTextsWholeAtFirstUse) {
  std::string title;
  {
    std::lock_guard lock(editor.worker_mutex);
    title = first().title;
  }
  // 30 orders are put at the front, and the index is rebuilt after each insert. The status cycles
  // through active, filled and canceled, and handled follows filled. The long price and the small
  // amount stress the column widths.
  for (int i = 0; i < 30; ++i) {
    auto lock = client.test_lock_account();
    Order o;
    o.order_id = 500 + i;
    o.symbol = "BTCUSDT";
    o.side = i % 2 ? "SELL" : "BUY";
    o.price = 104321.7;
    o.amount = 0.00012345;
    o.time = 1765700000000;
    o.strategy_name = title;
    o.active = i % 3 == 0;
    o.filled = i % 3 == 1;
    o.canceled = i % 3 == 2;
    o.handled = o.filled;
    client.orders.insert(client.orders.begin(), o);
    client.rebuild_order_index();
  }
  test::at_common_scales([&](test::UiHarness& scaled, float scale) {
    AppState fresh;  // no stored rectangle: the desk takes its first-use place
    scaled.frames(3, [&] { desk.render(client, fresh, editor); });
    // The cut_* helpers return the texts that don't fit, so an empty vector means everything shows
    // whole.
    EXPECT_EQ(test::cut_table_texts(), std::vector<std::string>{});
    EXPECT_EQ(test::cut_buttons(scaled, "CANCEL##btn", "TRADING DESK"), std::vector<std::string>{});
    EXPECT_EQ(test::cut_buttons(scaled, "OPEN ORDER", "TRADING DESK"), std::vector<std::string>{});
    EXPECT_FALSE(scaled.find_all("CANCEL##btn").empty());
    // The whole desk lies on the screen.
    const ImGuiWindow* w = ImGui::FindWindowByName("TRADING DESK");
    ASSERT_NE(w, nullptr);
    // The window's right and bottom edges must stay within the 1600 × 900 screen times the scale.
    EXPECT_LE(w->Pos.x + w->Size.x, 1600 * scale);
    EXPECT_LE(w->Pos.y + w->Size.y, 900 * scale);
  });
}

}  // namespace
