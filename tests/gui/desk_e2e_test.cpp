// The ticker bar, the trading desk and the Portfolio page end to end: the real program under a
// private X display against the local exchange, driven by real mouse and keyboard events. ETHUSDT
// is added with the asset picker and picked on the bar; a limit buy below the price and a market
// sell are placed from the desk; the Portfolio page cancels the limit and resets the balances.
// Each step is checked in the account's file; screenshots land in
// <build>/tests/gui/screenshots/desk_*.png. A first start without an account switches the chart
// with its interval buttons (first_start_*.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>

#include "exchange/account_files.h"
#include "shell/accounts.h"
#include "shell/app_state.h"
#include "shell/files.h"
#include "tests/support/gui_e2e.h"

using namespace std::chrono_literals;
using test::bright;

namespace {

constexpr const char* kOwner = "paper";

class DeskEndToEnd : public test::GuiEndToEnd {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(set_up_session("desk", 1600, 900));
    // One test account on the Market page, watching BTC and BNB; the windows where the clicks
    // below expect them.
    use_installation_files();
    Account paper;
    paper.title = kOwner;
    paper.testnet = true;
    paper.symbol = "BTCUSDT";
    paper.watchlist = {"BTCUSDT", "BNBUSDT"};
    ASSERT_TRUE(save_accounts_file({paper}));
    AppState state;
    state.view = AppView::Market;
    state.active_account = 0;
    state.chart_rect = Rect{48, 60, 1000, 600};
    state.desk_rect = Rect{1058, 60, 500, 500};
    state.assets_rect = Rect{58, 70, 400, 500};
    state.orders_rect = Rect{478, 70, 700, 400};
    write_app_state(state);
    // The account's history starts with one order a strategy has handled (drawn with its check mark).
    SimulatedState sim_state;
    Order handled;
    handled.order_id = 1;
    handled.symbol = "BTCUSDT";
    handled.side = "BUY";
    handled.price = 60000;
    handled.amount = 0.01;
    handled.time = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count() - 3600 * 1000;
    handled.filled = true;
    handled.handled = true;
    sim_state.orders = {handled};
    ASSERT_TRUE(write_file_atomic(account_file_path(kOwner, "_test.bin"),
                                  test_state_text(sim_state.usdt, sim_state.balances, sim_state.orders)));
  }

  int count(int x0, int y0, int x1, int y1, const test::PixelTest& is) const {
    return test::count_pixels(last_shot_, x0, y0, x1, y1, is);
  }
  // Columns holding a bright pixel: a text cursor takes one or two, a digit more.
  int bright_columns(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int x = x0; x < x1; ++x) n += count(x, y0, x + 1, y1, bright) > 0 ? 1 : 0;
    return n;
  }
  static bool red(const uint8_t* p) { return p[0] > 200 && p[1] < 110 && p[2] < 130; }
  static bool orange(const uint8_t* p) { return p[0] > 200 && p[1] > 110 && p[1] < 190 && p[2] < 80; }
  bool shown(const std::string& name) { return shot(name).width > 0; }
  // Clicks into a text field, empties it (until the screen shows it empty: keys sent in a slow
  // frame may reach the field before it is active) and types the text.
  void type_into(int x, int y, const std::string& text) {
    ASSERT_TRUE(test::wait_for(
        [&] {
          click(x, y);
          xdotool("key ctrl+a");
          xdotool("key BackSpace");
          return shown("field") && bright_columns(x - 120, y - 7, x + 40, y + 7) <= 2;
        },
        20s))
        << "the field at " << x << "," << y << " was not emptied";
    xdotool("type " + text);
    xdotool("key Tab");
  }
  // The account's page block as the program last saved it (every five seconds).
  Account saved_account() const {
    reset_accounts_cache();
    const std::vector<Account> accounts = load_accounts_file();
    return accounts.empty() ? Account{} : accounts[0];
  }
  // The account file's orders of a symbol and side.
  std::vector<Order> orders_of(const std::string& symbol, const std::string& side) const {
    std::vector<Order> out;
    for (const Order& o : account().orders)
      if (o.symbol == symbol && o.side == side) out.push_back(o);
    return out;
  }
  SimulatedState account() const {
    SimulatedState state;
    std::string text, error;
    read_file(account_file_path(kOwner, "_test.bin"), text);
    parse_test_state(text, state, error);
    return state;
  }
};

// Places on the screen (UI scale 1, the window rectangles installed above).
constexpr int kPlus[2] = {338, 24};          // "+" after the two cards
constexpr int kSearch[2] = {752, 212};       // the picker's search field
constexpr int kFirstAdd[2] = {1001, 272};    // ADD of the first row
constexpr int kOutside[2] = {1500, 800};     // empty page: closes the picker
constexpr int kThirdCard[2] = {374, 24};     // the card added last
constexpr int kPrice[2] = {1250, 420};       // the desk's price field
constexpr int kAmount[2] = {1250, 452};      // the desk's amount field
constexpr int kSellTab[2] = {1159, 392};
constexpr int kOpenOrder[2] = {1305, 520};
constexpr int kPortfolioPage[2] = {19, 81};  // sidebar
constexpr int kSecondRowCancel[2] = {1134, 159};  // ORDER HISTORY, second row
constexpr int kConfirmYes[2] = {744, 491};
constexpr int kReset[2] = {418, 89};

TEST_F(DeskEndToEnd, PickerBarDeskAndPortfolio) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  // Up once the desk's price is filled in from the first price (bright digits in its field).
  ASSERT_TRUE(wait_for_screen("1_start", [&](const test::RgbaImage&) { return count(1135, 410, 1300, 430, bright) > 20; },
                              60s))
      << output();

  // ETHUSDT from the picker, then picked on the bar: the chart, the book and the desk follow.
  click(kPlus[0], kPlus[1]);
  ASSERT_TRUE(
      wait_for_screen("2_picker", [&](const test::RgbaImage&) { return count(715, 260, 800, 330, bright) > 20; }, 20s))
      << "the picker's list did not load";
  click(kSearch[0], kSearch[1]);
  xdotool("type ETH");
  std::this_thread::sleep_for(300ms);
  shot("2_picker_eth");
  click(kFirstAdd[0], kFirstAdd[1]);
  click(kOutside[0], kOutside[1]);
  click(kThirdCard[0], kThirdCard[1]);
  ASSERT_TRUE(test::wait_for(
      [&] {
        const Account state = saved_account();
        return state.symbol == "ETHUSDT" && state.watchlist == std::vector<std::string>{"BTCUSDT", "BNBUSDT", "ETHUSDT"};
      },
      20s))
      << "the chart did not move to ETHUSDT";
  std::this_thread::sleep_for(1s);
  shot("3_eth");

  // A limit buy below the price, then a market sell.
  type_into(kPrice[0], kPrice[1], "3000");
  type_into(kAmount[0], kAmount[1], "0.5");
  click(kOpenOrder[0], kOpenOrder[1]);
  ASSERT_TRUE(test::wait_for([&] { return orders_of("ETHUSDT", "BUY").size() == 1; }, 30s)) << output();
  const Order limit = orders_of("ETHUSDT", "BUY")[0];
  EXPECT_TRUE(limit.active);
  EXPECT_DOUBLE_EQ(limit.price, 3000);
  EXPECT_DOUBLE_EQ(limit.amount, 0.5);
  // The SELL tab turns red once it is selected (a click in a slow frame is tried again).
  ASSERT_TRUE(test::wait_for([&] {
    click(kSellTab[0], kSellTab[1]);
    return shown("4_sell_tab") && count(1130, 384, 1190, 398, red) > 100;
  }, 15s));
  type_into(kPrice[0], kPrice[1], "0");
  type_into(kAmount[0], kAmount[1], "0.25");
  click(kOpenOrder[0], kOpenOrder[1]);
  ASSERT_TRUE(test::wait_for([&] { return orders_of("ETHUSDT", "SELL").size() == 1; }, 30s)) << output();
  EXPECT_TRUE(orders_of("ETHUSDT", "SELL")[0].filled);
  EXPECT_DOUBLE_EQ(orders_of("ETHUSDT", "SELL")[0].amount, 0.25);
  xdotool("mousemove 1000 750");
  // Both rows in the desk's table (bright text in the Time column), once a frame drew them.
  EXPECT_TRUE(wait_for_screen("4_desk_orders", [&](const test::RgbaImage&) {
    return count(1065, 110, 1140, 125, bright) > 10 && count(1065, 127, 1140, 142, bright) > 10;
  }, 20s)) << "the desk's table does not show both orders";

  // The Portfolio page: the cards and the history, "[LOCAL SIMULATION]" beside the title.
  click(kPortfolioPage[0], kPortfolioPage[1]);
  xdotool("mousemove 1000 750");
  EXPECT_TRUE(wait_for_screen("5_portfolio", [&](const test::RgbaImage&) { return count(125, 82, 245, 97, orange) > 40; },
                              20s))
      << "[LOCAL SIMULATION] beside ASSETS";
  // Cancel the limit (the second row: the market sell is newer) and confirm.
  click(kSecondRowCancel[0], kSecondRowCancel[1]);
  shot("6_cancel_confirm");
  click(kConfirmYes[0], kConfirmYes[1]);
  ASSERT_TRUE(test::wait_for([&] { return orders_of("ETHUSDT", "BUY")[0].canceled; }, 30s)) << output();
  shot("7_cancelled");

  // RESET: every balance back to 1000 free.
  click(kReset[0], kReset[1]);
  ASSERT_TRUE(test::wait_for([&] { return account().usdt == 1000; }, 30s)) << output();
  for (const Balance& b : account().balances) {
    EXPECT_DOUBLE_EQ(b.free, 1000) << b.asset;
    EXPECT_DOUBLE_EQ(b.locked, 0) << b.asset;
  }
  xdotool("mousemove 1000 750");
  shot("8_reset");
  stop_app();
}

// A first start: a fresh folder, no account, the Market page. The chart starts on the market the
// page keeps, so a click on any interval button the chart does not show switches it, the page's
// own first interval too.
class FirstStartEndToEnd : public test::GuiEndToEnd {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(set_up_session("first_start", 1600, 900)); }

  // The chart header's interval buttons (UI scale 1, the page's first-use window rectangle).
  static constexpr const char* kIntervals[] = {"1m", "5m", "15m", "30m", "1h", "4h", "1d"};
  static constexpr int kFirstButton[2] = {578, 79};  // centre of "1m"
  static constexpr int kButtonStep = 36;
  static int button_x(size_t at) { return kFirstButton[0] + static_cast<int>(at) * kButtonStep; }
  // The selected button's fill, (0.275, 0.298, 0.325) on screen: the page draws the chart's
  // interval with it (and a hovered button too).
  static bool selected_fill(const uint8_t* p) {
    return std::abs(p[0] - 70) <= 3 && std::abs(p[1] - 76) <= 3 && std::abs(p[2] - 83) <= 3;
  }
  // The interval whose button the last screenshot shows selected; "" for none.
  std::string shown_interval() const {
    for (size_t i = 0; i < std::size(kIntervals); ++i)
      if (test::count_pixels(last_shot_, button_x(i) - 14, kFirstButton[1] - 10, button_x(i) + 14, kFirstButton[1] + 10,
                             selected_fill) > 200)
        return kIntervals[i];
    return "";
  }
  // Clicks the button until the chart shows its interval (a click while the previous switch
  // still loads is dropped, as a user's would be).
  bool switch_to(const std::string& interval, const std::string& shot_name) {
    const size_t at = static_cast<size_t>(std::find(std::begin(kIntervals), std::end(kIntervals), interval) -
                                          std::begin(kIntervals));
    return test::wait_for(
        [&] {
          click(button_x(at), kFirstButton[1]);
          xdotool("mousemove 1000 750");  // off the buttons: a hovered one looks selected
          return wait_for_screen(shot_name, [&](const test::RgbaImage&) { return shown_interval() == interval; },
                                 5s);
        },
        60s);
  }
};

TEST_F(FirstStartEndToEnd, WithoutAnAccountAClickOnAnIntervalTheChartDoesNotShowSwitchesIt) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_TRUE(wait_for_screen("1_start", [&](const test::RgbaImage&) { return !shown_interval().empty(); }, 60s))
      << "no interval button drawn selected\n"
      << output();
  int step = 2;
  for (const char* interval : {"15m", "1h", "15m"}) {
    const std::string shot_name = std::to_string(step++) + "_" + interval;
    ASSERT_TRUE(switch_to(interval, shot_name))
        << "the chart shows " << shown_interval() << " after clicks on " << interval;
  }
  stop_app();
}

}  // namespace
