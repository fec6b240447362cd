// The language-model bridge against the tiny models: loading and its failures, a streamed answer
// and its end signal, stopping, the over-long prompt and the destructor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/wait_until.h"
#include "tests/views_ai/tiny_models.h"
#include "views/ai/ai_bridge.h"
#include "views/ai/ai_panel.h"

namespace fs = std::filesystem;

namespace {

// Collects the pieces of a generation as the worker thread hands them out.
class Pieces {
 public:
  // `each` runs on the worker for every piece, with the number of pieces so far.
  AIBridge::PieceHandler handler(std::function<void(size_t)> each = {}) {
    return [this, each](const std::string& piece) {
      size_t count;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        list_.push_back(piece);
        count = list_.size();
      }
      if (each) each(count);
    };
  }
  std::vector<std::string> list() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_;
  }
  size_t ends() const {
    size_t n = 0;
    for (const auto& p : list()) n += p.empty();
    return n;
  }
  bool wait_end() {
    return wait_until([this] { return ends() > 0; }, kGenerationLimit);
  }
  std::string text() const {
    std::string all;
    for (const auto& p : list()) all += p;
    return all;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    list_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> list_;
};

// The panel's prompt over 50 candles of six-digit prices: some 2,100 tokens, more than the
// bridge keeps for a prompt.
std::vector<Candle> six_digit_candles() {
  std::vector<Candle> candles;
  for (int i = 0; i < 50; ++i) {
    const double p = 104321.7 + i * 13.9;
    candles.push_back({int64_t{i} * 60000, p, p + 57.3, p - 41.1, p + 12.6, 3.5});
  }
  return candles;
}

std::string long_prompt() { return ai_advice_prompt("BTCUSDT", six_digit_candles()); }

// The pieces outlive the bridge, whose destructor joins a generation a failed test left running.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bridge.load(tiny_model::path())); }
  Pieces pieces, other;
  AIBridge bridge;
};

fs::path scratch_dir() {
  const fs::path dir = fs::path(VEXALON_BINARY_DIR) / "tests-scratch" / "views_ai";
  fs::create_directories(dir);
  return dir;
}

}  // namespace

TEST(BridgeLoad, FailsCleanlyOnFilesThatAreNoModel) {
  const fs::path dir = scratch_dir();
  const fs::path garbage = dir / "garbage.gguf";
  std::ofstream(garbage, std::ios::binary) << std::string(4096, '\x5a');
  const fs::path empty = dir / "empty.gguf";
  std::ofstream(empty, std::ios::binary).flush();
  // The model's header and metadata, but its tensor data cut short.
  const fs::path truncated = dir / "truncated.gguf";
  {
    std::ifstream in(tiny_model::path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1u << 20);
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  const fs::path folder = dir;  // a folder, not a file

  for (const fs::path& path : {dir / "missing.gguf", garbage, empty, truncated, folder}) {
    SCOPED_TRACE(path.string());
    Pieces pieces;
    AIBridge bridge;
    EXPECT_FALSE(bridge.load(path.string()));
    EXPECT_FALSE(bridge.is_ready());
    // Asking anyway ends at once, with the end signal.
    bridge.generate("Hello", pieces.handler());
    ASSERT_TRUE(pieces.wait_end());
    bridge.stop();
    EXPECT_EQ(pieces.list(), (std::vector<std::string>{"Error: no model loaded", ""}));
  }
}

TEST(BridgeLoad, ABadLoadAfterAGoodOneLeavesNoModel) {
  AIBridge bridge;
  ASSERT_TRUE(bridge.load(tiny_model::path()));
  EXPECT_TRUE(bridge.is_ready());
  EXPECT_FALSE(bridge.load((scratch_dir() / "missing.gguf").string()));
  EXPECT_FALSE(bridge.is_ready());
  ASSERT_TRUE(bridge.load(tiny_model::path()));
  EXPECT_TRUE(bridge.is_ready());
}

TEST(BridgeLoad, StopOnABridgeThatNeverGeneratedReturnsAtOnce) {
  AIBridge bridge;
  bridge.stop();
  EXPECT_TRUE(bridge.stopping());
}

TEST_F(Bridge, GenerationStreamsPiecesAndEndsWithTheEndSignal) {
  std::atomic<int> started{0};
  bridge.generation_start_hook = [&] { ++started; };
  bridge.generate("Analyze moving BTC/USDT data (BTCUSDT). Advice: Buy, Sell, Hold. Data:\n\nAssistant:",
                  pieces.handler());
  ASSERT_TRUE(pieces.wait_end());
  bridge.stop();
  const auto list = pieces.list();
  EXPECT_EQ(started.load(), 1);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list.back(), "");
  EXPECT_EQ(pieces.ends(), 1u);
  EXPECT_LE(list.size() - 1, size_t{AIBridge::kAnswerTokens});
  EXPECT_FALSE(pieces.text().empty());
  EXPECT_EQ(pieces.text().rfind("Error", 0), std::string::npos) << pieces.text();
}

TEST_F(Bridge, EachGenerationReplacesThePreviousOne) {
  bridge.generate("one", pieces.handler());
  bridge.generate("two", other.handler());  // joins the first before starting
  EXPECT_EQ(pieces.ends(), 1u);
  ASSERT_TRUE(other.wait_end());
  bridge.stop();
  EXPECT_EQ(other.ends(), 1u);
}

TEST_F(Bridge, StopDuringAGenerationEndsItAtTheNextStep) {
  std::atomic<bool> first{false};
  // The worker holds at its first piece until stop() has asked it to end.
  bridge.generate("Tell me", pieces.handler([&](size_t count) {
    if (count != 1) return;
    first = true;
    wait_until([&] { return bridge.stopping(); }, kGenerationLimit);
  }));
  ASSERT_TRUE(wait_until([&] { return first.load(); }, kGenerationLimit));
  bridge.stop();
  const auto list = pieces.list();
  ASSERT_EQ(list.size(), 2u);  // one piece, then the end signal
  EXPECT_NE(list.front(), "</s>");  // the answer had not ended by itself
  EXPECT_EQ(list.back(), "");
}

// What was left out of an over-long prompt is said after the answer, just before the end
// signal: the answer's first words stay the model's own.
TEST_F(Bridge, OverLongPromptIsCutAndNotedAfterTheAnswer) {
  struct Case {
    const char* name;
    AIPrompt prompt;
    std::string note;  // how the note ends; "" = no note
  };
  const std::string huge = "Data: " + std::string(6000, '7') + " | 1.5 2.5 3.5";
  const Case cases[] = {
      {"short", AIPrompt{"Short and sweet.", {}, {}}, ""},
      {"panel prompt", ai_advice_prompt_parts("BTCUSDT", six_digit_candles()),
       " oldest of 50 data entries were left out.)"},
      {"one piece", AIPrompt{long_prompt(), {}, {}}, " tokens were left out.)"},
      {"no entries to leave out", AIPrompt{huge, {}, {}}, " tokens were left out.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pieces.clear();
    bridge.generate(c.prompt, pieces.handler());
    ASSERT_TRUE(pieces.wait_end());
    bridge.stop();
    const auto list = pieces.list();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.back(), "");
    EXPECT_EQ(list.front().find("(Prompt too long"), std::string::npos) << list.front();
    const std::string& last = list[list.size() - 2];
    if (c.note.empty()) {
      EXPECT_EQ(pieces.text().find("(Prompt too long"), std::string::npos) << pieces.text();
    } else {
      EXPECT_EQ(last.rfind("\n(Prompt too long: its ", 0), 0u) << last;
      EXPECT_EQ(last.substr(last.size() - std::min(last.size(), c.note.size())), c.note) << last;
      EXPECT_GE(list.size(), 3u);  // the cut prompt left room for an answer before the note
    }
    EXPECT_EQ(pieces.text().find("Error"), std::string::npos) << pieces.text();
  }
}

// The panel's prompt loses its oldest candles, never its instruction or its "Assistant:" tail.
TEST_F(Bridge, OverLongPanelPromptKeepsItsInstructionAndTail) {
  const AIPrompt prompt = ai_advice_prompt_parts("BTCUSDT", six_digit_candles());
  const AIBridge::FittedPrompt fitted = bridge.fit_prompt(prompt);
  EXPECT_GT(fitted.total_tokens, size_t{AIBridge::kPromptTokens});
  EXPECT_LE(fitted.tokens.size(), size_t{AIBridge::kPromptTokens});
  // Only as many candles as needed: less than about one candle's tokens of room is left.
  EXPECT_GT(fitted.tokens.size() + 60, size_t{AIBridge::kPromptTokens});
  EXPECT_GT(fitted.left_out_entries, 0u);
  EXPECT_LT(fitted.left_out_entries, prompt.entries.size());
  EXPECT_EQ(fitted.left_out_tokens, 0u);
  EXPECT_EQ(fitted.text.rfind("Analyze moving BTC/USDT data (BTCUSDT). Advice: Buy, Sell, Hold. Data:\nO:", 0), 0u)
      << fitted.text.substr(0, 120);
  EXPECT_EQ(fitted.text.substr(fitted.text.size() - prompt.entries.back().size() - 11),
            prompt.entries.back() + "\nAssistant:");
  EXPECT_EQ(fitted.text.find(prompt.entries.front()), std::string::npos);
}

TEST(BridgeEos, AnAnswerOfTheEndTokenAloneEndsAtOnce) {
  Pieces pieces;
  AIBridge bridge;
  ASSERT_TRUE(bridge.load(tiny_model::eos_path()));
  bridge.generate("Anything", pieces.handler());
  ASSERT_TRUE(pieces.wait_end());
  bridge.stop();
  EXPECT_EQ(pieces.list(), (std::vector<std::string>{"</s>", ""}));
}

TEST(BridgeDestructor, JoinsARunningGenerationAndFreesTheModel) {
  Pieces running;
  {
    AIBridge bridge;
    ASSERT_TRUE(bridge.load(tiny_model::path()));
  }
  {
    AIBridge bridge;
    ASSERT_TRUE(bridge.load(tiny_model::path()));
    bridge.generate(long_prompt(), running.handler());
  }  // the destructor stops the worker before it frees the model under it
  const auto list = running.list();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back(), "");
  EXPECT_EQ(running.ends(), 1u);
  {
    AIBridge bridge;  // never loaded, never generated
  }
}
