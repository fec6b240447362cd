// The Portfolio page in headless frames against a test account's simulation: cards, CANCEL with
// and without "Don't ask anymore", and rows told apart by their whole order id.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

#include "exchange/binance_client.h"
#include "shell/app_state.h"
#include "shell/platform.h"
#include "shell/ui/confirm_dialog.h"
#include "tests/shell_ui/text_capture.h"
#include "tests/support/text_fit.h"
#include "tests/support/ui_harness.h"
#include "views/ui/portfolio_window.h"

namespace fs = std::filesystem;

namespace {

class PortfolioUi : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vx-portfolio-ui-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    set_exe_dir_override(dir.string());
    client.set_account(AccountKeys{"Sim", "", "", true});
    auto lock = client.test_lock_account();
    client.usdt = 1000;
    client.balances = {{"BTC", 1.0, 0.0}, {"ETH", 0, 0}};
    ASSERT_TRUE(client.save_local_state());
  }
  void TearDown() override {
    set_exe_dir_override("");
    fs::remove_all(dir);
  }
  // Two open sells whose ids share their low 32 bits.
  void add_twin_orders() {
    for (int64_t id : {int64_t{7}, (int64_t{1} << 32) + 7}) {
      auto lock = client.test_lock_account();
      Order o;
      o.order_id = id;
      o.symbol = "BTCUSDT";
      o.side = "SELL";
      o.amount = 0.25;
      o.price = 70000;
      o.time = 1765700000000;
      o.active = true;
      client.orders.insert(client.orders.begin(), o);
      client.rebuild_order_index();
    }
  }
  bool active(int64_t id) {
    auto lock = client.test_lock_account();
    for (const Order& o : client.orders)
      if (o.order_id == id) return o.active;
    return false;
  }

  fs::path dir;
  BinanceClient client;
  AppState state;
  PortfolioWindow window;
  test::UiHarness ui{ImVec2(1600, 900)};
  TextCapture capture;
  test::UiHarness::Draw draw = capture.wrap([this] { window.render(state, client); });
};

TEST_F(PortfolioUi, TestAccountShowsActionsAndCards) {
  ui.frames(2, draw);
  EXPECT_TRUE(ui.exists("RESET##reset_assets"));
  EXPECT_TRUE(ui.exists("CLEAR##clear_orders"));
  // USDT first (the client keeps it apart from the balances), then BTC; ETH holds nothing.
  const auto cards = ui.find_all("##full_card_btn");
  ASSERT_EQ(cards.size(), 2u);
  const std::string& text = capture.text();
  const size_t usdt = text.find("USDT"), value = text.find("$ 1000.00"), btc = text.find("BTC");
  ASSERT_NE(usdt, std::string::npos) << text;
  EXPECT_NE(text.find("1.00", usdt), std::string::npos);
  ASSERT_NE(value, std::string::npos) << text;
  EXPECT_LT(usdt, btc);
  EXPECT_LT(value, btc);
  ui.click_at(cards[1].rect.GetCenter(), draw);
  EXPECT_EQ(window.expanded_assets, std::set<std::string>{"BTC"});
  ui.click_at(cards[1].rect.GetCenter(), draw);
  EXPECT_TRUE(window.expanded_assets.empty());
}

TEST_F(PortfolioUi, SkipFlagCancelsItsOwnRowAtOnce) {
  add_twin_orders();
  state.skip_cancel_confirm = true;
  ui.frames(2, draw);
  const auto buttons = ui.find_all("CANCEL##btn");
  ASSERT_EQ(buttons.size(), 2u);
  ui.click_at(buttons[1].rect.GetCenter(), draw);  // the older row: id 7
  EXPECT_FALSE(active(7));
  EXPECT_TRUE(active((int64_t{1} << 32) + 7));
}

TEST_F(PortfolioUi, CancelAsksFirstWithoutTheSkipFlag) {
  add_twin_orders();
  ui.frames(2, draw);
  const auto buttons = ui.find_all("CANCEL##btn");
  ASSERT_EQ(buttons.size(), 2u);
  ui.click_at(buttons[0].rect.GetCenter(), draw);
  EXPECT_TRUE(active((int64_t{1} << 32) + 7));
  ASSERT_TRUE(ConfirmDialog::instance().is_open());
  EXPECT_EQ(ConfirmDialog::instance().request().title, "CANCEL ORDER?");
  ConfirmDialog::instance().request().on_confirm();
  EXPECT_FALSE(active((int64_t{1} << 32) + 7));
  EXPECT_TRUE(active(7));
}

TEST_F(PortfolioUi, RealAccountIsReadOnly) {
  add_twin_orders();
  {
    auto lock = client.test_lock_account();
    client.local_simulation = false;  // as a real account's sync leaves it, without the network
  }
  ui.frames(2, draw);
  EXPECT_FALSE(ui.exists("RESET##reset_assets"));
  EXPECT_FALSE(ui.exists("CLEAR##clear_orders"));
  EXPECT_FALSE(ui.exists("CANCEL##btn"));
}

// At its first-use size ORDER HISTORY shows every header, status and CANCEL whole, at the
// program's font and both common scales, also with a history long enough to scroll.
TEST_F(PortfolioUi, OrderHistoryShowsItsTextsWholeAtFirstUse) {
  const struct {
    bool active, filled, canceled, handled;
    const char* strategy;
  } kinds[] = {{true, false, false, false, "STRATEGY 1"},
               {false, true, false, true, "STRATEGY 1"},
               {false, false, true, false, "STRATEGY 1"},
               {false, true, false, false, ""}};
  int64_t id = 100;
  for (int i = 0; i < 40; ++i) {
    const auto& k = kinds[i % 4];
    auto lock = client.test_lock_account();
    Order o;
    o.order_id = ++id;
    o.symbol = "BTCUSDT";
    o.side = "SELL";
    o.price = 104321.7;
    o.amount = 0.00012345;
    o.time = 1765700000000;
    o.strategy_name = k.strategy;
    o.active = k.active;
    o.filled = k.filled;
    o.canceled = k.canceled;
    o.handled = k.handled;
    client.orders.insert(client.orders.begin(), o);
    client.rebuild_order_index();
  }
  test::at_common_scales([&](test::UiHarness& scaled, float) {
    AppState fresh;  // no stored rectangles: the windows take their first-use places
    scaled.frames(3, [&] { window.render(fresh, client); });
    EXPECT_EQ(test::cut_table_texts(), std::vector<std::string>{});
    EXPECT_EQ(test::cut_buttons(scaled, "CANCEL##btn", "ORDER HISTORY"), std::vector<std::string>{});
    EXPECT_EQ(test::cut_buttons(scaled, "CLEAR##clear_orders", "ORDER HISTORY"), std::vector<std::string>{});
    EXPECT_FALSE(scaled.find_all("CANCEL##btn").empty());
  });
}

}  // namespace
