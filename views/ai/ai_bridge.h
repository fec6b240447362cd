#pragma once
// A local language model behind one call: load a model file once, then ask it to continue a
// prompt. The answer is generated on a thread of its own, one generation at a time, and handed
// out piece by piece; an empty piece always ends a generation, whatever way it ended.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "views/ai/ai_prompt.h"

struct llama_model;
struct llama_context;
struct llama_sampler;

class AIBridge {
 public:
  using PieceHandler = std::function<void(const std::string&)>;

  // Sizes of the inference context and of the prompt batch, in tokens.
  static constexpr int32_t kContextTokens = 2048;
  static constexpr int32_t kBatchTokens = 2048;
  // At most this many tokens are generated for one answer; the prompt keeps room for them in
  // the context, so a longer prompt loses its oldest entries.
  static constexpr int32_t kAnswerTokens = 512;
  static constexpr int32_t kPromptTokens = kContextTokens - kAnswerTokens;

  AIBridge() = default;
  ~AIBridge();
  AIBridge(const AIBridge&) = delete;
  AIBridge& operator=(const AIBridge&) = delete;

  // Loads a model file (CPU only); false when it can't be read as a model. A model loaded
  // before is stopped and freed first.
  bool load(const std::string& path);
  // Stops and joins a running generation, then continues `prompt` on the worker thread. Called
  // from one thread only (the UI thread), like stop(). When the prompt was too long, a note
  // saying what was left out follows the answer, before the end signal.
  void generate(AIPrompt prompt, PieceHandler on_piece);
  // A prompt of one piece: what does not fit is its oldest tokens.
  void generate(const std::string& prompt, PieceHandler on_piece);

  // A prompt cut to what the model gets: at most kPromptTokens tokens.
  struct FittedPrompt {
    std::vector<int32_t> tokens;  // empty when the text can't be tokenised
    std::string text;             // the text those tokens come from, before any token was left out
    size_t total_tokens = 0;      // of the whole prompt
    size_t left_out_entries = 0;  // the oldest entries left out
    size_t left_out_tokens = 0;   // then, when the header and the tail alone are too long, the oldest tokens
  };
  // Needs a loaded model; the worker calls it for every generation (tests from the UI thread while
  // none runs).
  FittedPrompt fit_prompt(const AIPrompt& prompt) const;
  // Asks the running generation to stop and waits for it (at most one decode step); returns at
  // once when none runs.
  void stop();
  bool is_ready() const { return ready.load(); }
  // True from stop() until the next generate(): the running generation ends at its next step.
  bool stopping() const { return stop_requested.load(); }

  // Called first on every generation thread; tests use it to count or hold generations. Empty
  // in the program.
  std::function<void()> generation_start_hook;

 private:
  // Returns the note to show after the answer ("" when the prompt was whole).
  std::string run(const AIPrompt& prompt, const PieceHandler& on_piece);
  void free_model();

  llama_model* model = nullptr;
  llama_context* context = nullptr;
  llama_sampler* sampler = nullptr;  // top-k 40, top-p 0.9, temperature 0.8, draw with seed 1234
  std::thread worker;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> ready{false};
};
