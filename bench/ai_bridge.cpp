// The language-model bridge on the tiny test model: how long a load takes, and tokens per second
// of prompt processing and of generation. A timed harness that prints its figures (no target):
// the model is random, so the figures show the bridge's and the library's overhead, not what a
// real model would reach.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "views/ai/ai_bridge.h"
#include "views/ai/ai_panel.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The panel's prompt over 50 candles of six-digit prices: longer than the bridge keeps, so it
// leaves out the oldest candles until the prompt fits in AIBridge::kPromptTokens.
AIPrompt long_prompt() {
  std::vector<Candle> candles;
  for (int i = 0; i < 50; ++i) {
    const double p = 104321.7 + i * 13.9;
    candles.push_back({int64_t{i} * 60000, p, p + 57.3, p - 41.1, p + 12.6, 3.5});
  }
  return ai_advice_prompt_parts("BTCUSDT", candles);
}

struct Run {
  double prompt_seconds = 0;  // from the start to the first answer piece (fitting and decoding the prompt)
  double answer_seconds = 0;  // from the first answer piece to the end signal
  int answer_pieces = 0;
};

Run one_generation(AIBridge& bridge, const AIPrompt& prompt) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  Run run;
  Clock::time_point first;
  int pieces = 0;
  const Clock::time_point start = Clock::now();
  bridge.generate(prompt, [&](const std::string& piece) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    if (pieces == 0) first = now;
    ++pieces;
    if (piece.empty()) {
      run.prompt_seconds = std::chrono::duration<double>(first - start).count();
      run.answer_seconds = std::chrono::duration<double>(now - first).count();
      run.answer_pieces = std::max(0, pieces - 3);  // after the first one, without the trim note and the end signal
      done = true;
      ended.notify_all();
    }
  });
  std::unique_lock<std::mutex> lock(mutex);
  ended.wait(lock, [&] { return done; });
  lock.unlock();
  bridge.stop();
  return run;
}

}  // namespace

int main() {
  const std::string model = VEXALON_TINY_MODEL_DIR "/tiny.gguf";
  constexpr int kRounds = 3;
  constexpr int kGenerations = 10;  // the tiny model's answers are short: add several up
  AIBridge bridge;
  double best_load = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    if (!bridge.load(model)) {
      std::fprintf(stderr, "could not load %s\n", model.c_str());
      return 1;
    }
    best_load = std::min(best_load, seconds_since(start));
  }
  const AIPrompt prompt = long_prompt();
  const auto prompt_tokens = static_cast<double>(bridge.fit_prompt(prompt).tokens.size());
  double prompt_rate = 0, answer_seconds = 0;
  int answer_tokens = 0;
  for (int i = 0; i < kGenerations; ++i) {
    const Run run = one_generation(bridge, prompt);
    if (run.prompt_seconds > 0) prompt_rate = std::max(prompt_rate, prompt_tokens / run.prompt_seconds);
    answer_seconds += run.answer_seconds;
    answer_tokens += run.answer_pieces;
  }
  std::printf("ai_bridge on the tiny model\n");
  std::printf("  load (best of %d):              %8.1f ms\n", kRounds, best_load * 1000);
  std::printf("  prompt processing (best of %d): %8.0f tokens/s (%.0f tokens)\n", kGenerations, prompt_rate,
              prompt_tokens);
  std::printf("  generation (%d answers):        %8.0f tokens/s (%d tokens)\n", kGenerations,
              answer_seconds > 0 ? answer_tokens / answer_seconds : 0.0, answer_tokens);
  return 0;
}
