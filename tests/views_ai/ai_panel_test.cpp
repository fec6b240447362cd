// The assistant panel without a window: the advice prompt, the piece callback and when the
// button acts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/wait_until.h"
#include "tests/views_ai/ai_state_reset.h"
#include "tests/views_ai/tiny_models.h"
#include "views/ai/ai_bridge.h"
#include "views/ai/ai_panel.h"

namespace {

// Candle i opens at i + 1.0, reaches i + 2.0 and i + 0.5, closes at i + 1.5.
std::vector<Candle> candles(size_t n) {
  std::vector<Candle> out;
  for (size_t i = 0; i < n; ++i) {
    const double base = static_cast<double>(i);
    out.push_back({static_cast<int64_t>(i) * 60000, base + 1.0, base + 2.0, base + 0.5, base + 1.5, 10.0});
  }
  return out;
}

std::string answer() {
  std::lock_guard<std::mutex> lock(ai_answer_mutex);
  return ai_answer;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const std::string kHeader = "Analyze moving BTC/USDT data (ETHUSDT). Advice: Buy, Sell, Hold. Data:\n";

}  // namespace

TEST(AiPrompt, HoldsTheNewestFiftyCandlesOldestFirst) {
  EXPECT_EQ(ai_advice_prompt("ETHUSDT", candles(1)), kHeader + "O:1.0 H:2.0 L:0.5 C:1.5 | \nAssistant:");

  struct Case {
    size_t candles;
    size_t entries;
    std::string first;  // the oldest entry in the prompt
    std::string last;
  };
  for (const Case& c : {Case{10, 10, "O:1.0 H:2.0 L:0.5 C:1.5 | ", "O:10.0 H:11.0 L:9.5 C:10.5 | "},
                        Case{11, 11, "O:1.0 H:2.0 L:0.5 C:1.5 | ", "O:11.0 H:12.0 L:10.5 C:11.5 | "},
                        Case{50, 50, "O:1.0 H:2.0 L:0.5 C:1.5 | ", "O:50.0 H:51.0 L:49.5 C:50.5 | "},
                        Case{60, 50, "O:11.0 H:12.0 L:10.5 C:11.5 | ", "O:60.0 H:61.0 L:59.5 C:60.5 | "}}) {
    SCOPED_TRACE(c.candles);
    const std::string prompt = ai_advice_prompt("ETHUSDT", candles(c.candles));
    EXPECT_EQ(prompt.rfind(kHeader + c.first, 0), 0u) << prompt;
    EXPECT_EQ(prompt.substr(prompt.size() - c.last.size() - 11), c.last + "\nAssistant:");
    EXPECT_EQ(count(prompt, " | "), c.entries);
  }
  const std::string eleven = ai_advice_prompt("ETHUSDT", candles(11));
  EXPECT_EQ(eleven.substr(kHeader.size(), 52), "O:1.0 H:2.0 L:0.5 C:1.5 | O:2.0 H:3.0 L:1.5 C:2.5 | ");
}

TEST(AiPrompt, PrintsLargeAndOddPricesWhole) {
  const std::vector<Candle> odd = {{0, 104321.75, 1e300, -0.04, 0.0, 1.0}};
  const std::string prompt = ai_advice_prompt("BTCUSDT", odd);
  // A 301-digit high, printed in full rather than cut off.
  const size_t high = prompt.find("O:104321.8 H:1");
  ASSERT_NE(high, std::string::npos) << prompt;
  const size_t low = prompt.find(".0 L:-0.0 C:0.0 | \nAssistant:", high);
  ASSERT_NE(low, std::string::npos) << prompt;
  EXPECT_EQ(low - (high + 13), 301u);
  EXPECT_EQ(ai_advice_prompt("BTCUSDT", {}),
            "Analyze moving BTC/USDT data (BTCUSDT). Advice: Buy, Sell, Hold. Data:\n\nAssistant:");
}

class AiPanelState : public ::testing::Test {
 protected:
  void SetUp() override { reset_ai_panel_state(); }
  void TearDown() override { reset_ai_panel_state(); }
};

TEST_F(AiPanelState, PiecesBuildTheAnswerAndTheEndSignalEndsTheGeneration) {
  EXPECT_EQ(answer(), "Click 'Ask AI Advice' for market analysis.");
  ai_busy = true;
  {
    std::lock_guard<std::mutex> lock(ai_answer_mutex);
    ai_answer = "Thinking...";
  }
  ai_on_piece("A");  // the first piece replaces "Thinking..."
  EXPECT_EQ(answer(), "A");
  EXPECT_TRUE(ai_busy.load());
  ai_on_piece("B");
  ai_on_piece("");
  EXPECT_EQ(answer(), "AB");
  EXPECT_FALSE(ai_busy.load());
  EXPECT_TRUE(ai_first_piece);

  ai_on_piece("C");  // the next generation starts afresh
  EXPECT_EQ(answer(), "C");
  ai_on_piece("");
  EXPECT_EQ(answer(), "C");
}

TEST_F(AiPanelState, AnEndSignalAloneEmptiesTheAnswer) {
  ai_busy = true;
  ai_on_piece("");
  EXPECT_EQ(answer(), "");
  EXPECT_FALSE(ai_busy.load());
}

TEST_F(AiPanelState, TheButtonActsOnlyWhenIdleWithMoreThanTenCandles) {
  struct Case {
    size_t candles;
    bool busy;
    bool acts;
  };
  for (const Case& c : {Case{0, false, false}, Case{10, false, false}, Case{11, false, true}, Case{60, false, true},
                        Case{11, true, false}}) {
    SCOPED_TRACE(::testing::Message() << c.candles << " candles, busy " << c.busy);
    reset_ai_panel_state();
    AIBridge bridge;  // no model: a started generation ends at once with an error
    std::atomic<int> started{0};
    bridge.generation_start_hook = [&] { ++started; };
    ai_busy = c.busy;
    EXPECT_EQ(ai_can_ask(c.candles), c.acts);
    EXPECT_EQ(ai_ask_advice(bridge, "BTCUSDT", candles(c.candles)), c.acts);
    if (c.acts) {
      ASSERT_TRUE(wait_until([] { return !ai_busy.load(); }, kGenerationLimit));
      bridge.stop();
      EXPECT_EQ(answer(), "Error: no model loaded");
    } else {
      EXPECT_EQ(answer(), kAiAnswerInitial);
      EXPECT_EQ(ai_busy.load(), c.busy);
    }
    EXPECT_EQ(started.load(), c.acts ? 1 : 0);
  }
}

// 50 candles at six-digit prices are too long for the model: the answer begins with the model's
// own words and the note about the left-out candles comes last.
TEST_F(AiPanelState, AnOverLongPromptIsNotedAfterTheAnswer) {
  std::vector<Candle> six_digit;
  for (int i = 0; i < 50; ++i) {
    const double p = 104321.7 + i * 13.9;
    six_digit.push_back({int64_t{i} * 60000, p, p + 57.3, p - 41.1, p + 12.6, 3.5});
  }
  AIBridge bridge;
  ASSERT_TRUE(bridge.load(tiny_model::path()));
  ASSERT_TRUE(ai_ask_advice(bridge, "BTCUSDT", six_digit));
  ASSERT_TRUE(wait_until([] { return !ai_busy.load(); }, kGenerationLimit));
  bridge.stop();
  const std::string text = answer();
  const size_t note = text.find("(Prompt too long: its ");
  ASSERT_NE(note, std::string::npos) << text;
  EXPECT_GT(note, 1u) << text;  // not the answer's first words
  const std::string end = " oldest of 50 data entries were left out.)";
  ASSERT_GT(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
}

TEST(AiPrompt, OverLongPromptLeavesOutTheFewestOldestEntries) {
  // One token per byte: the header and the tail take 10, each entry 4.
  const AIPrompt prompt{"HEADER:", {"e1| ", "e2| ", "e3| "}, "\nA:"};
  const auto bytes = [](const std::string& text) { return text.size(); };
  struct Case {
    size_t limit;
    size_t left_out;
  };
  for (const Case& c : {Case{22, 0}, Case{100, 0}, Case{21, 1}, Case{18, 1}, Case{17, 2}, Case{14, 2}, Case{13, 3},
                        Case{10, 3}, Case{5, 3}}) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(entries_to_leave_out(prompt, c.limit, bytes), c.left_out);
  }
  EXPECT_EQ(prompt.text(2), "HEADER:e3| \nA:");
  EXPECT_EQ(entries_to_leave_out(AIPrompt{"long header", {}, ""}, 3, bytes), 0u);
}
