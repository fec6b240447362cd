// The Strategies page end to end: the real program under a private X display against the local
// exchange, driven by real mouse events. Blocks are dragged from the palette, an operand is set,
// the strategy runs until its orders fill and its run log grows, it is stopped, and after a
// restart the same strategy, blocks and log are there; a variable renamed while the program ends
// keeps its VAR block. SWITCH on the Settings page ends a running strategy's run before the
// account switched to is served. Screenshots of each step are kept in
// <build>/tests/gui/screenshots/strategies_*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "exchange/account_files.h"
#include "shell/accounts.h"
#include "shell/app_state.h"
#include "shell/files.h"
#include "strategies/run_log.h"
#include "strategies/strategies_file.h"
#include "tests/support/gui_e2e.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kOwner = "paper";

class StrategiesEndToEnd : public test::GuiEndToEnd {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(set_up_one_account()); }
  void set_up_one_account(const std::vector<std::string>& sim_args = {}) {
    ASSERT_NO_FATAL_FAILURE(set_up_session("strategies", 1600, 900, sim_args));
    // One test account, active, and the Strategies page open.
    use_installation_files();
    Account paper;
    paper.title = kOwner;
    paper.testnet = true;
    ASSERT_TRUE(save_accounts_file({paper}));
    AppState state;
    state.view = AppView::Strategies;
    state.active_account = 0;
    write_app_state(state);
  }

  // Starts the program and waits for the page.
  void start_page() {
    ASSERT_NO_FATAL_FAILURE(start_app());
    // The page is up once the run-log header shows its filter (bright text at the right).
    ASSERT_TRUE(wait_for_screen("wait", [](const test::RgbaImage& img) { return bright_pixels(img, 980, 85, 1100, 115) > 20; },
                                90s))
        << output();
    std::this_thread::sleep_for(500ms);
  }
  static int bright_pixels(const test::RgbaImage& img, int x0, int y0, int x1, int y1) {
    return test::count_pixels(img, x0, y0, x1, y1, test::bright);
  }
  // A drag as a hand makes it: press, move in steps, release.
  void drag(int x0, int y0, int x1, int y1) {
    xdotool("mousemove " + std::to_string(x0) + " " + std::to_string(y0));
    xdotool("mousedown 1");
    for (int i = 1; i <= 5; ++i)
      xdotool("mousemove " + std::to_string(x0 + (x1 - x0) * i / 5) + " " + std::to_string(y0 + (y1 - y0) * i / 5));
    xdotool("mouseup 1");
    std::this_thread::sleep_for(300ms);
  }
  // The first variable's name in its input (purple text): its rightmost column and its top row,
  // -1 when none is drawn.
  static void name_ink(const test::RgbaImage& img, int& right, int& top) {
    right = top = -1;
    for (int y = 322; y < 344 && top < 0; ++y)
      if (test::count_pixels(img, 168, y, 268, y + 1, purple) > 0) top = y;
    for (int x = 267; x >= 168 && right < 0; --x)
      if (test::count_pixels(img, x, 322, x + 1, 344, purple) > 0) right = x;
  }
  static bool purple(const uint8_t* p) { return p[2] > 120 && p[2] > p[1] + 50 && p[0] > p[1]; }
  static bool red(const uint8_t* p) { return p[0] > 180 && p[1] < 110 && p[2] < 130; }
  std::vector<AlgoWindow> saved_strategies() {
    std::string blob;
    read_strategy_entry(kOwner, "strategies", blob);
    std::vector<AlgoWindow> windows;
    parse_strategies_document(blob, 1.0f, windows);
    return windows;
  }
  // The strategies file once it shows the last input's edit, or as it is after a while: every
  // edit is saved at once, but a loaded machine may draw the frame that takes the input well
  // after the input was sent.
  std::vector<AlgoWindow> saved_after_edit(const std::function<bool(const std::vector<AlgoWindow>&)>& edited) {
    std::vector<AlgoWindow> saved;
    test::wait_for(
        [&] {
          saved = saved_strategies();
          return edited(saved);
        },
        30s);
    return saved;
  }
};

TEST_F(StrategiesEndToEnd, BuildRunStopAndFindItAgainAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(start_page());
  shot("1_empty");
  // Palette (the toolbar's right end): S at 749, IF at 833; the canvas starts below y 122.
  drag(833, 100, 300, 300);
  drag(749, 100, 300, 170);  // below the IF's header: into its children
  shot("2_blocks");
  std::vector<AlgoWindow> saved = saved_after_edit([](const std::vector<AlgoWindow>& s) {
    return s.size() == 1 && s[0].blocks.size() == 1 && s[0].blocks[0].children.size() == 1;
  });
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0].blocks.size(), 1u);
  EXPECT_EQ(saved[0].blocks[0].type, kBlockIf);
  ASSERT_EQ(saved[0].blocks[0].children.size(), 1u);
  EXPECT_EQ(saved[0].blocks[0].children[0].type, kBlockSignal);

  // SET AMOUNT: VALUE 0.001.
  click(230, 225);
  shot("3_amount_list");
  click(230, 270);
  click(330, 225);
  xdotool("key ctrl+a");
  xdotool("type 0.001");
  xdotool("key Return");
  shot("4_amount");
  saved = saved_after_edit([](const std::vector<AlgoWindow>& s) {
    return s.size() == 1 && s[0].blocks.size() == 1 && s[0].blocks[0].children.size() == 1 &&
           s[0].blocks[0].children[0].s_a_v == 0.001;
  });
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0].blocks[0].children.size(), 1u);
  EXPECT_EQ(saved[0].blocks[0].children[0].s_a_t, 1);
  EXPECT_DOUBLE_EQ(saved[0].blocks[0].children[0].s_a_v, 0.001);

  // Orders filter NONE: the script runs once per tick without an input order.
  click(1044, 100);
  shot("5_filter_list");
  click(1044, 185);
  shot("6_filter_none");
  saved = saved_after_edit([](const std::vector<AlgoWindow>& s) { return s.size() == 1 && s[0].l_f_i == 3; });
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].l_f_i, 3);

  // A BUY strategy (SIDE in the settings section), so its statistics count what it spends.
  click(897, 100);
  click(231, 143);
  shot("7_side_list");
  click(231, 183);
  click(897, 100);
  saved = saved_after_edit([](const std::vector<AlgoWindow>& s) { return s.size() == 1 && s[0].side == 1; });
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].side, 1);

  // Run after confirming; its orders appear in its run log.
  click(953, 100);
  shot("8_run_confirm");
  xdotool("key Return");
  auto log_has = [&](const std::string& text) {
    for (const std::string& line : read_log_lines(kOwner, "STRATEGY 1"))
      if (line.find(text) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(test::wait_for([&] { return log_has("--- START ") && log_has(" open order BUY"); }, 60s)) << output();
  std::this_thread::sleep_for(2s);
  shot("9_running");

  // Stop after confirming.
  click(953, 100);
  shot("10_stop_confirm");
  xdotool("key Return");
  ASSERT_TRUE(test::wait_for([&] { return log_has("--- END "); }, 30s)) << output();
  shot("11_stopped");
  const std::vector<std::string> log_before = read_log_lines(kOwner, "STRATEGY 1");
  stop_app();

  // A new start finds the same strategy, blocks and log.
  saved = saved_strategies();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].title, "STRATEGY 1");
  EXPECT_FALSE(saved[0].running);
  ASSERT_EQ(saved[0].blocks.size(), 1u);
  EXPECT_EQ(saved[0].blocks[0].children.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(start_page());
  std::this_thread::sleep_for(1s);
  shot("12_after_restart");
  EXPECT_EQ(read_log_lines(kOwner, "STRATEGY 1"), log_before);
  EXPECT_GT(bright_pixels(last_shot_, 40, 125, 500, 240), 200) << "the blocks are drawn again";

  // A variable set by a VAR block is renamed, and the program ends while its name input still
  // has the focus: after a restart the block sets the variable under its new name.
  click(897, 100);              // the settings section
  drag(400, 329, 400, 449);     // made taller, so the VARIABLES row shows
  click(177, 332);              // "+": a new variable
  click(220, 332);              // its name
  xdotool("type alpha");
  xdotool("key Return");
  drag(861, 100, 300, 700);     // a VAR block below the IF: it sets the first variable
  const test::RgbaImage named = shot("13_variable_and_block");
  saved = saved_after_edit([](const std::vector<AlgoWindow>& s) {
    return s.size() == 1 && s[0].vars.size() == 1 && s[0].blocks.size() == 2 && s[0].blocks[1].c_s == "alpha";
  });
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0].vars.size(), 1u);
  EXPECT_STREQ(saved[0].vars[0].name, "alpha");
  ASSERT_EQ(saved[0].blocks.size(), 2u);
  EXPECT_EQ(saved[0].blocks[1].type, kBlockVar);
  EXPECT_EQ(saved[0].blocks[1].c_s, "alpha");

  click(220, 332);
  xdotool("key End");
  xdotool("key --repeat 5 BackSpace");  // "alpha" erased one key at a time: empty on the way
  xdotool("type omega");
  // The program has drawn the whole new name once its text (purple) ends where "alpha" ended and
  // has no letter reaching above the x-height, as the l and h of "alpha" do.
  int alpha_right = 0, alpha_top = 0;
  name_ink(named, alpha_right, alpha_top);
  ASSERT_GT(alpha_right, 0);
  ASSERT_TRUE(wait_for_screen("14_renaming",
                              [&](const test::RgbaImage& img) {
                                int right = 0, top = 0;
                                name_ink(img, right, top);
                                return right >= alpha_right - 1 && top > alpha_top + 1;
                              },
                              30s))
      << output();
  stop_app();
  saved = saved_strategies();
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0].vars.size(), 1u);
  EXPECT_STREQ(saved[0].vars[0].name, "omega");
  ASSERT_EQ(saved[0].blocks.size(), 2u);
  EXPECT_EQ(saved[0].blocks[1].c_s, "omega") << "the block follows the name";
  ASSERT_NO_FATAL_FAILURE(start_page());
  std::this_thread::sleep_for(1s);
  shot("15_renamed_after_restart");
  EXPECT_GT(bright_pixels(last_shot_, 104, 592, 200, 612), 20) << "the VAR block shows the variable's name";
  EXPECT_EQ(test::count_pixels(last_shot_, 96, 588, 210, 616, red), 0) << "and no red outline";
  saved = saved_strategies();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].blocks[1].c_s, "omega");
}

// Two test accounts; the first is active and holds one strategy that places an order on every
// runner tick: a BUY limit at 1% of the price (it waits, reserving little), with the orders filter
// NONE so the script runs once per tick without an input order.
class AccountSwitchEndToEnd : public StrategiesEndToEnd {
 protected:
  static constexpr const char* kOther = "paper two";
  static constexpr const char* kEvery = "EVERY TICK";

  void SetUp() override {
    // The runner ticks on every streamed price. An order placed for the wrong account can only come
    // from a tick between the click and the next frame, so the prices come many times a frame.
    ASSERT_NO_FATAL_FAILURE(set_up_one_account({"--ticker-rate", "200"}));
    Account paper, other;
    paper.title = kOwner;
    other.title = kOther;
    paper.testnet = other.testnet = true;
    paper.watchlist = other.watchlist = {"BTCUSDT"};
    ASSERT_TRUE(save_accounts_file({paper, other}));
    AppState state;
    state.view = AppView::Strategies;
    state.active_account = 0;
    state.settings_rect = Rect{58, 70, 420, 480};  // where kRow expects the rows
    write_app_state(state);
    for (const char* title : {kOwner, kOther}) {
      const SimulatedState fresh;
      ASSERT_TRUE(write_file_atomic(account_file_path(title, "_test.bin"),
                                    test_state_text(fresh.usdt, fresh.balances, fresh.orders)));
    }
    AlgoBlock buy;
    buy.type = kBlockSignal;
    buy.s_t = 1;  // OPEN BUY ORDER
    buy.s_a_t = 1;  // of a fixed amount
    buy.s_a_v = 0.001;
    buy.s_p_t = 0;  // at the current price less 99%
    buy.s_p_m = true;
    buy.s_p_o = 1;
    buy.s_p_v = 99;
    buy.s_p_u = 0;
    AlgoWindow every;
    every.title = kEvery;
    every.ticker = "BTCUSDT";
    every.l_f_i = 3;
    every.strategy_id = 77;
    every.blocks = {buy};
    std::vector<AlgoWindow> windows{every};
    ASSERT_TRUE(save_strategies_blob(kOwner, strategies_document(windows, 0.0f, 1.0f)));
  }

  // How many orders of the strategy an account's file holds; nullopt when the file can't be read
  // or parsed, which says nothing about its orders.
  static std::optional<size_t> orders_of_every(const std::string& account) {
    SimulatedState state;
    std::string text, error;
    if (!read_file(account_file_path(account, "_test.bin"), text) || !parse_test_state(text, state, error))
      return std::nullopt;
    size_t n = 0;
    for (const Order& o : state.orders) n += o.strategy_name == kEvery ? 1 : 0;
    return n;
  }
  static bool green(const uint8_t* p) { return p[1] > 150 && p[0] < 60 && p[2] < 60; }
  // Row `row` of the Settings page reads ACTIVE (green) where its SWITCH button was.
  static test::ScreenTest active_row(int row) {
    return [row](const test::RgbaImage& img) {
      return test::count_pixels(img, kRow[row][0] - 40, kRow[row][1] - 8, kRow[row][0] + 40, kRow[row][1] + 8,
                                green) > 20;
    };
  }
  // Places on the screen: the sidebar's Settings entry (above the exit) and the SWITCH button of
  // the first and the second account's row.
  static constexpr int kSettingsPage[2] = {19, 836};
  static constexpr int kRow[2][2] = {{331, 148}, {331, 244}};
};

TEST_F(AccountSwitchEndToEnd, SwitchEndsTheRunningStrategyBeforeTheOtherAccountIsServed) {
  ASSERT_NO_FATAL_FAILURE(start_page());
  click(953, 100);  // RUN, confirmed
  xdotool("key Return");
  ASSERT_TRUE(test::wait_for([&] { return orders_of_every(kOwner).value_or(0) >= 2; }, 60s))
      << "the strategy places no orders\n"
      << output();
  shot("switch_1_running");
  click(kSettingsPage[0], kSettingsPage[1]);
  ASSERT_TRUE(wait_for_screen("switch_2_settings", active_row(0), 30s)) << output();

  // SWITCH to the second account and back, three times. The run ends at the first click: its log's
  // last line is then its END line, and nothing of it follows in the later round trips.
  std::vector<std::string> log_at_switch;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    click(kRow[1][0], kRow[1][1]);
    ASSERT_TRUE(wait_for_screen("switch_3_other_" + std::to_string(round), active_row(1), 30s)) << output();
    if (round == 1) {
      ASSERT_TRUE(test::wait_for(
          [&] {
            log_at_switch = read_log_lines(kOwner, kEvery);
            return !log_at_switch.empty() && log_at_switch.back().rfind("--- END ", 0) == 0;
          },
          30s))
          << "the run did not end at the switch; its last line: "
          << (log_at_switch.empty() ? std::string("(none)") : log_at_switch.back());
    }
    click(kRow[0][0], kRow[0][1]);
    ASSERT_TRUE(wait_for_screen("switch_4_back_" + std::to_string(round), active_row(0), 30s)) << output();
  }
  // The files as the program leaves them: an order placed in the other account's name is in its
  // file by then.
  ASSERT_NO_FATAL_FAILURE(stop_app());
  const std::optional<size_t> orders_of_other = orders_of_every(kOther);
  ASSERT_TRUE(orders_of_other.has_value()) << "the account file of " << kOther << " could not be read or parsed";
  EXPECT_EQ(*orders_of_other, 0u) << "the account switched to holds an order of " << kEvery;
  EXPECT_EQ(read_log_lines(kOwner, kEvery), log_at_switch) << "the run went on after the first switch";
}

}  // namespace
