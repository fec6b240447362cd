#pragma once
// The AI assistant panel's state and what its button does, apart from the drawing: the advice
// prompt built from the chart candles, and the piece callback that streams the model's answer
// into the text the panel shows. The generation thread writes the answer, the UI thread reads
// it, both under ai_answer_mutex.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "market/candle.h"
#include "views/ai/ai_prompt.h"

class AIBridge;

inline constexpr const char* kAiAnswerInitial = "Click 'Ask AI Advice' for market analysis.";
inline constexpr const char* kAiThinking = "Thinking...";
// The button needs more candles than this; the prompt holds at most the newest kAiPromptCandles.
inline constexpr size_t kAiFewestCandles = 10;
inline constexpr size_t kAiPromptCandles = 50;

extern std::string ai_answer;         // the text the panel shows
extern std::mutex ai_answer_mutex;    // guards ai_answer and ai_first_piece
extern bool ai_first_piece;           // the next piece replaces ai_answer instead of extending it
extern std::atomic<bool> ai_busy;     // a generation is under way
extern int ai_interval_index;         // the Controls window's interval, 4 = "1h"

// The panel's piece callback (runs on the generation thread): appends a piece to the answer,
// the first piece of a generation replacing it; an empty piece ends the generation.
void ai_on_piece(const std::string& piece);

// "Analyze moving BTC/USDT data (<symbol>). Advice: Buy, Sell, Hold. Data:\n", one
// "O:… H:… L:… C:… | " entry for each of the newest 50 candles, oldest first, "\nAssistant:".
std::string ai_advice_prompt(const std::string& symbol, const std::vector<Candle>& candles);
// The same prompt in its parts: the candle entries are what the bridge leaves out, oldest first,
// when the whole is too long for the model.
AIPrompt ai_advice_prompt_parts(const std::string& symbol, const std::vector<Candle>& candles);

// Whether the button acts: no generation running and more than 10 candles.
bool ai_can_ask(size_t candle_count);

// The button's click: when allowed, marks the panel busy, shows "Thinking..." and starts the
// generation on `bridge`. False when it did nothing.
bool ai_ask_advice(AIBridge& bridge, const std::string& symbol, const std::vector<Candle>& candles);
