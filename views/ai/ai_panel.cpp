/*
 * Holds the AI panel's shared answer state and builds the advice prompt from the newest candles.
 * ai_ask_advice marks the panel busy, shows the thinking text and hands the prompt to the bridge.
 * ai_on_piece then runs on the generation thread: the first piece replaces the answer and later
 * pieces append to it. The empty end piece clears the busy flag and rearms the replace for the
 * next generation.
 */
#include "views/ai/ai_panel.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "views/ai/ai_bridge.h"

std::string ai_answer = kAiAnswerInitial;
std::mutex ai_answer_mutex;
bool ai_first_piece = true;
std::atomic<bool> ai_busy{false};
int ai_interval_index = 4;

void ai_on_piece(const std::string& piece) {
  std::lock_guard<std::mutex> lock(ai_answer_mutex);
  if (ai_first_piece) {
    ai_answer.clear();
    ai_first_piece = false;
  }
  ai_answer += piece;
  if (piece.empty()) {
    ai_busy = false;
    ai_first_piece = true;
  }
}

AIPrompt ai_advice_prompt_parts(const std::string& symbol, const std::vector<Candle>& candles) {
  AIPrompt prompt;
  prompt.head = "Analyze moving BTC/USDT data (" + symbol + "). Advice: Buy, Sell, Hold. Data:\n";
  // first is 0 with 50 or fewer candles; with 120 candles it is 70, keeping indices 70 to 119.
  const size_t first = candles.size() - std::min(candles.size(), kAiPromptCandles);
  for (size_t i = first; i < candles.size(); ++i) {
    const Candle& c = candles[i];
    const char* format = "O:%.1f H:%.1f L:%.1f C:%.1f | ";
    // A price of any size prints whole: measure first.
    const int length = std::snprintf(nullptr, 0, format, c.open, c.high, c.low, c.close);
    if (length <= 0) continue;
    std::string entry(static_cast<size_t>(length), '\0');
    std::snprintf(entry.data(), entry.size() + 1, format, c.open, c.high, c.low, c.close);
    prompt.entries.push_back(std::move(entry));
  }
  prompt.tail = "\nAssistant:";
  return prompt;
}

std::string ai_advice_prompt(const std::string& symbol, const std::vector<Candle>& candles) {
  return ai_advice_prompt_parts(symbol, candles).text();
}

bool ai_can_ask(size_t candle_count) { return !ai_busy.load() && candle_count > kAiFewestCandles; }

bool ai_ask_advice(AIBridge& bridge, const std::string& symbol, const std::vector<Candle>& candles) {
  if (!ai_can_ask(candles.size())) return false;
  // Busy is set before generate starts, so another click is refused until the end piece clears it.
  ai_busy = true;
  {
    std::lock_guard<std::mutex> lock(ai_answer_mutex);
    ai_answer = kAiThinking;
  }
  bridge.generate(ai_advice_prompt_parts(symbol, candles), ai_on_piece);
  return true;
}
