// The Controls and AI Assistant windows in headless frames: what they show over fake candles,
// the interval combo, the syncing note, and the button starting exactly one generation on the
// tiny model.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/shell_ui/text_capture.h"
#include "tests/support/ui_harness.h"
#include "tests/support/wait_until.h"
#include "tests/views_ai/ai_state_reset.h"
#include "tests/views_ai/tiny_models.h"
#include "views/ai/ai_bridge.h"
#include "views/ai/ai_panel.h"
#include "views/ai/ui/control_panel.h"
#include "views/market_switch.h"

namespace {

std::vector<Candle> fake_candles(size_t n) {
  std::vector<Candle> out;
  for (size_t i = 0; i < n; ++i) {
    const double p = 64000.0 + static_cast<double>(i) * 25.0;
    out.push_back({static_cast<int64_t>(i) * 3600000, p, p + 80.0, p - 60.0, p + 25.0, 12.0});
  }
  return out;
}

class ControlPanelUi : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_ai_panel_state();
    bridge.generation_start_hook = [this] {
      ++started;
      wait_until([this] { return release.load(); });
    };
  }
  void TearDown() override {
    release = true;
    bridge.stop();
    reset_ai_panel_state();
  }

  ControlPanel panel;
  MarketSwitch market_switch;
  AIBridge bridge;
  std::vector<Candle> candles = fake_candles(30);
  std::vector<std::string> intervals;
  std::atomic<int> started{0};
  std::atomic<bool> release{false};  // holds each generation at its start until set
  TextCapture capture;
  test::UiHarness ui{ImVec2(1280, 720)};
  test::UiHarness::Draw draw = capture.wrap([this] {
    panel.render(64750.5f, "BTCUSDT", market_switch, [this](std::string label) { intervals.push_back(std::move(label)); }, bridge,
                 candles);
  });
};

}  // namespace

TEST_F(ControlPanelUi, ShowsTheMarketAndTheAnswerWhereTheyBelong) {
  ui.frames(2, draw);
  EXPECT_TRUE(capture.shows(" | BTC: ")) << capture.text();
  EXPECT_TRUE(capture.shows("64750.50")) << capture.text();
  EXPECT_FALSE(capture.shows("(Syncing...)"));
  EXPECT_TRUE(capture.shows("Click 'Ask AI Advice' for market analysis."));
  EXPECT_TRUE(ui.exists("Ask AI Advice"));
  EXPECT_TRUE(window_shown("Controls"));

  ImGuiWindow* controls = ImGui::FindWindowByName("Controls");
  EXPECT_EQ(controls->Pos.x, 10.0f);
  EXPECT_EQ(controls->Pos.y, 10.0f);
  ImGuiWindow* assistant = ImGui::FindWindowByName("AI Assistant");
  ASSERT_NE(assistant, nullptr);
  EXPECT_EQ(assistant->Pos.x, 10.0f);
  EXPECT_EQ(assistant->Pos.y, 720.0f - 150.0f);
  EXPECT_EQ(assistant->Size.x, 1280.0f - 20.0f);
  EXPECT_EQ(assistant->Size.y, 140.0f);
}

TEST_F(ControlPanelUi, TheIntervalComboHandsOverTheChosenLabel) {
  ui.frames(2, draw);
  // Combos are not reported by label: click where the child window places it.
  ImGuiWindow* inner = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::string(w->Name).find("ControlInner") != std::string::npos) inner = w;
  ASSERT_NE(inner, nullptr);
  ui.click_at(ImVec2(inner->Pos.x + inner->WindowPadding.x + 10 + 20, inner->Pos.y + 15 + 8), draw);
  ui.frames(2, draw);
  ASSERT_TRUE(ui.click("4h", draw));
  EXPECT_EQ(intervals, std::vector<std::string>{"4h"});
  EXPECT_EQ(ai_interval_index, 5);
}

TEST_F(ControlPanelUi, ShowsSyncingWhileAMarketSwitchRuns) {
  std::atomic<bool> finish{false};
  ASSERT_TRUE(market_switch.try_begin());
  market_switch.launch([&] { wait_until([&] { return finish.load(); }); });
  ui.frames(2, draw);
  EXPECT_TRUE(capture.shows(" (Syncing...)")) << capture.text();
  finish = true;
  market_switch.wait_idle();
  ui.frames(2, draw);
  EXPECT_FALSE(capture.shows("(Syncing...)"));
}

TEST_F(ControlPanelUi, AClickStartsExactlyOneGenerationAndTheAnswerStreamsIn) {
  ASSERT_TRUE(bridge.load(tiny_model::path()));
  ui.frames(2, draw);
  ASSERT_TRUE(ui.click("Ask AI Advice", draw));
  ASSERT_TRUE(wait_until([this] { return started.load() == 1; }, kGenerationLimit));
  EXPECT_TRUE(ai_busy.load());
  ui.frames(2, draw);
  EXPECT_TRUE(capture.shows("Thinking...")) << capture.text();

  ASSERT_TRUE(ui.click("Ask AI Advice", draw));  // while it runs: nothing
  release = true;
  ASSERT_TRUE(wait_until([] { return !ai_busy.load(); }, kGenerationLimit));
  bridge.stop();
  EXPECT_EQ(started.load(), 1);

  ui.frames(2, draw);
  std::string shown;
  {
    std::lock_guard<std::mutex> lock(ai_answer_mutex);
    shown = ai_answer;
  }
  EXPECT_FALSE(shown.empty());
  EXPECT_NE(shown, "Thinking...");
  EXPECT_EQ(shown.find("Error"), std::string::npos) << shown;
  EXPECT_FALSE(capture.shows("Thinking..."));
}

TEST_F(ControlPanelUi, TenCandlesAreTooFewToAsk) {
  ASSERT_TRUE(bridge.load(tiny_model::path()));
  candles = fake_candles(10);
  release = true;
  ui.frames(2, draw);
  ASSERT_TRUE(ui.click("Ask AI Advice", draw));
  ui.frames(2, draw);
  EXPECT_EQ(started.load(), 0);
  EXPECT_FALSE(ai_busy.load());
  EXPECT_TRUE(capture.shows("Click 'Ask AI Advice' for market analysis."));
}
