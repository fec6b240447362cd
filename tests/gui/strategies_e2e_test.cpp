// The Strategies page end to end: the real program under a private X display against the local
// exchange, driven by real mouse events. Blocks are dragged from the palette, an operand is set,
// the strategy runs until its orders fill and its run log grows, it is stopped, and after a
// restart the same strategy, blocks and log are there. Screenshots of each step are kept in
// <build>/tests/gui/screenshots/strategies_*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "shell/accounts.h"
#include "shell/app_state.h"
#include "shell/files.h"
#include "shell/platform.h"
#include "strategies/run_log.h"
#include "strategies/strategies_file.h"
#include "tests/support/process.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOwner = "paper";

std::string screenshot_path(const std::string& name) {
  const std::string dir = std::string(VEXALON_BINARY_DIR) + "/tests/gui/screenshots";
  fs::create_directories(dir);
  return dir + "/strategies_" + name + ".png";
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pred();
}

class StrategiesEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.start(1600, 900)) << "Xvfb did not start";
    char tmpl[] = "/tmp/vx_strat_e2e_XXXXXX";
    dir_ = mkdtemp(tmpl);
    dir_ += "/";
    // The local exchange with certificates of its own.
    const std::string sim = std::string(VEXALON_BINARY_DIR) + "/tools/exchange-sim/exchange-sim";
    ASSERT_TRUE(sim_.start({sim, "--cert-dir", dir_ + "certs", "--make-certs", "--port-file", dir_ + "sim.port"}, dir_,
                           {}, dir_ + "sim.log"));
    std::string port;
    ASSERT_TRUE(wait_for([&] { return read_file(dir_ + "sim.port", port) && !port.empty(); }, 30s));
    std::erase_if(port, [](char c) { return c < '0' || c > '9'; });
    fs::copy_file(std::string(VEXALON_APP_DIR) + "/vexalon", dir_ + "vexalon");
    fs::copy_file(std::string(VEXALON_APP_DIR) + "/resources.dat", dir_ + "resources.dat");
    ASSERT_TRUE(write_file_atomic(dir_ + "services.json", R"({"rest_host": "127.0.0.1:)" + port +
                                                              R"(", "stream_host": "127.0.0.1:)" + port +
                                                              R"(", "map_host": "127.0.0.1:)" + port +
                                                              R"(", "weather_host": "127.0.0.1:)" + port +
                                                              R"(", "extra_ca_file": ")" + dir_ + R"(certs/ca.pem"})"));
    // One test account, active, and the Strategies page open.
    set_exe_dir_override(dir_);
    reset_accounts_cache();
    Account paper;
    paper.title = kOwner;
    paper.testnet = true;
    ASSERT_TRUE(save_accounts_file({paper}));
    AppState state;
    state.view = AppView::Strategies;
    state.active_account = 0;
    ASSERT_TRUE(write_file_atomic(dir_ + "app_state.txt", state.to_text(1.0f)));
  }
  void TearDown() override {
    if (app_->running()) {
      app_->signal(SIGTERM);
      app_->wait(30);
    }
    sim_.signal(SIGTERM);
    sim_.wait(10);
    set_exe_dir_override("");
    reset_accounts_cache();
    fs::remove_all(dir_);
  }

  void start_app() {
    app_ = std::make_unique<test::ChildProcess>();
    ASSERT_TRUE(app_->start({dir_ + "vexalon"}, dir_, {"DISPLAY=" + display_.name()}, dir_ + "output.txt"));
    // The page is up once the run-log header shows its filter (bright text at the right).
    ASSERT_TRUE(wait_for([&] { return shot("wait") && bright_pixels(980, 85, 1100, 115) > 20; }, 90s)) << output();
    std::this_thread::sleep_for(500ms);
  }
  void stop_app() {
    app_->signal(SIGTERM);
    ASSERT_EQ(app_->wait(30), std::optional<int>(0)) << output();
  }
  std::string output() const {
    std::string text;
    read_file(dir_ + "output.txt", text);
    return text;
  }
  bool shot(const std::string& name) {
    const std::string path = screenshot_path(name);
    if (!display_.screenshot(path)) return false;
    image_ = test::load_png(path);
    return image_.width > 0;
  }
  int bright_pixels(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1 && y < image_.height; ++y)
      for (int x = x0; x < x1 && x < image_.width; ++x) {
        const uint8_t* p = image_.at(x, y);
        n += p[0] > 150 && p[1] > 150 && p[2] > 150;
      }
    return n;
  }
  void xdo(const std::string& args) {
    ASSERT_EQ(test::run_shell("DISPLAY=" + display_.name() + " xdotool " + args, 20), std::optional<int>(0)) << args;
    std::this_thread::sleep_for(150ms);
  }
  void click(int x, int y) {
    xdo("mousemove " + std::to_string(x) + " " + std::to_string(y));
    xdo("click 1");
    std::this_thread::sleep_for(300ms);
  }
  // A drag as a hand makes it: press, move in steps, release.
  void drag(int x0, int y0, int x1, int y1) {
    xdo("mousemove " + std::to_string(x0) + " " + std::to_string(y0));
    xdo("mousedown 1");
    for (int i = 1; i <= 5; ++i)
      xdo("mousemove " + std::to_string(x0 + (x1 - x0) * i / 5) + " " + std::to_string(y0 + (y1 - y0) * i / 5));
    xdo("mouseup 1");
    std::this_thread::sleep_for(300ms);
  }
  std::vector<AlgoWindow> saved_strategies() {
    std::string blob;
    read_strategy_entry(kOwner, "strategies", blob);
    std::vector<AlgoWindow> windows;
    parse_strategies_document(blob, 1.0f, windows);
    return windows;
  }

  test::XvfbDisplay display_;
  test::ChildProcess sim_;
  std::unique_ptr<test::ChildProcess> app_ = std::make_unique<test::ChildProcess>();
  test::RgbaImage image_;
  std::string dir_;
};

TEST_F(StrategiesEndToEnd, BuildRunStopAndFindItAgainAfterARestart) {
  start_app();
  shot("1_empty");
  // Palette (the toolbar's right end): S at 749, IF at 833; the canvas starts below y 122.
  drag(833, 100, 300, 300);
  drag(749, 100, 300, 170);  // below the IF's header: into its children
  shot("2_blocks");
  std::vector<AlgoWindow> saved = saved_strategies();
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
  xdo("key ctrl+a");
  xdo("type 0.001");
  xdo("key Return");
  shot("4_amount");
  saved = saved_strategies();
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0].blocks[0].children.size(), 1u);
  EXPECT_EQ(saved[0].blocks[0].children[0].s_a_t, 1);
  EXPECT_DOUBLE_EQ(saved[0].blocks[0].children[0].s_a_v, 0.001);

  // Orders filter NONE: the script runs once per tick without an input order.
  click(1044, 100);
  shot("5_filter_list");
  click(1044, 185);
  shot("6_filter_none");
  saved = saved_strategies();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].l_f_i, 3);

  // A BUY strategy (SIDE in the settings section), so its statistics count what it spends.
  click(897, 100);
  click(231, 143);
  shot("7_side_list");
  click(231, 183);
  click(897, 100);
  saved = saved_strategies();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].side, 1);

  // Run after confirming; its orders appear in its run log.
  click(953, 100);
  shot("8_run_confirm");
  xdo("key Return");
  auto log_has = [&](const std::string& text) {
    for (const std::string& line : read_log_lines(kOwner, "STRATEGY 1"))
      if (line.find(text) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(wait_for([&] { return log_has("--- START ") && log_has(" open order BUY"); }, 60s)) << output();
  std::this_thread::sleep_for(2s);
  shot("9_running");

  // Stop after confirming.
  click(953, 100);
  shot("10_stop_confirm");
  xdo("key Return");
  ASSERT_TRUE(wait_for([&] { return log_has("--- END "); }, 30s)) << output();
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
  start_app();
  std::this_thread::sleep_for(1s);
  shot("12_after_restart");
  EXPECT_EQ(read_log_lines(kOwner, "STRATEGY 1"), log_before);
  EXPECT_GT(bright_pixels(40, 125, 500, 240), 200) << "the blocks are drawn again";
}

}  // namespace
