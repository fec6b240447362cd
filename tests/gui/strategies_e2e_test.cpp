// The Strategies page end to end: the real program under a private X display against the local
// exchange, driven by real mouse events. Blocks are dragged from the palette, an operand is set,
// the strategy runs until its orders fill and its run log grows, it is stopped, and after a
// restart the same strategy, blocks and log are there; a variable renamed while the program ends
// keeps its VAR block. Screenshots of each step are kept in
// <build>/tests/gui/screenshots/strategies_*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "shell/accounts.h"
#include "shell/app_state.h"
#include "strategies/run_log.h"
#include "strategies/strategies_file.h"
#include "tests/support/gui_e2e.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kOwner = "paper";

class StrategiesEndToEnd : public test::GuiEndToEnd {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(set_up_session("strategies", 1600, 900));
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

}  // namespace
