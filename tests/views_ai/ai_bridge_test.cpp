// The language-model bridge against the tiny models: loading and its failures, a streamed answer
// and its end signal, stopping, the over-long prompt and the destructor.
#include <gtest/gtest.h>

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

// A prompt of the panel's form over 50 candles of six-digit prices: some 2,100 tokens, more
// than the batch holds.
std::string long_prompt() {
  std::vector<Candle> candles;
  for (int i = 0; i < 50; ++i) {
    const double p = 104321.7 + i * 13.9;
    candles.push_back({int64_t{i} * 60000, p, p + 57.3, p - 41.1, p + 12.6, 3.5});
  }
  return ai_advice_prompt("BTCUSDT", candles);
}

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

TEST_F(Bridge, OverLongPromptLosesItsOldestTokensAndStillAnswers) {
  struct Case {
    std::string prompt;
    bool shortened;
  };
  const std::string huge = "Data: " + std::string(6000, '7') + " | 1.5 2.5 3.5";
  for (const Case& c : {Case{"Short and sweet.", false}, Case{long_prompt(), true}, Case{huge, true}}) {
    pieces.clear();
    bridge.generate(c.prompt, pieces.handler());
    ASSERT_TRUE(pieces.wait_end());
    bridge.stop();
    const auto list = pieces.list();
    ASSERT_FALSE(list.empty());
    const bool noted = list.front().rfind("(Prompt too long: its first ", 0) == 0;
    EXPECT_EQ(noted, c.shortened) << list.front();
    // The trimmed prompt left room for an answer after the note.
    if (c.shortened) {
      EXPECT_GE(list.size(), 3u);
    }
    EXPECT_EQ(list.back(), "");
    EXPECT_EQ(pieces.text().find("Error"), std::string::npos) << pieces.text();
  }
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
