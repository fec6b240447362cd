#include "views/ai/ai_bridge.h"

#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

#include <llama.h>

namespace {

// The batch belongs to one generation; freed on every way out of it.
struct Batch {
  llama_batch batch = llama_batch_init(AIBridge::kBatchTokens, 0, 1);
  ~Batch() { llama_batch_free(batch); }
  Batch() = default;
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void add(llama_token token, llama_pos pos, bool logits) {
    const int32_t i = batch.n_tokens++;
    batch.token[i] = token;
    batch.pos[i] = pos;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    batch.logits[i] = logits;
  }
};

// The prompt's tokens with the model's special tokens added and parsed; empty when the text
// can't be tokenised.
std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text) {
  if (text.size() > INT32_MAX - 2) return {};
  std::vector<llama_token> tokens(text.size() + 2);
  const auto length = static_cast<int32_t>(text.size());
  int32_t n = llama_tokenize(vocab, text.data(), length, tokens.data(), static_cast<int32_t>(tokens.size()), true, true);
  if (n < 0 && n != INT32_MIN) {
    tokens.resize(static_cast<size_t>(-n));
    n = llama_tokenize(vocab, text.data(), length, tokens.data(), static_cast<int32_t>(tokens.size()), true, true);
  }
  if (n <= 0) return {};
  tokens.resize(static_cast<size_t>(n));
  return tokens;
}

// Keeps the newest `limit` tokens of a prompt still too long, and the control token (the start
// of the sequence) the tokenizer put first. Returns how many were left out.
size_t trim_front(const llama_vocab* vocab, std::vector<llama_token>& tokens, size_t limit) {
  if (tokens.size() <= limit) return 0;
  const size_t keep_first = llama_vocab_is_control(vocab, tokens.front()) ? 1 : 0;
  const size_t dropped = tokens.size() - limit;
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(keep_first),
               tokens.begin() + static_cast<std::ptrdiff_t>(keep_first + dropped));
  return dropped;
}

}  // namespace

AIBridge::~AIBridge() {
  stop();
  free_model();
}

void AIBridge::free_model() {
  ready = false;
  if (sampler) llama_sampler_free(sampler);
  if (context) llama_free(context);
  if (model) llama_model_free(model);
  sampler = nullptr;
  context = nullptr;
  model = nullptr;
}

bool AIBridge::load(const std::string& path) {
  // A generation may still be using the model this load replaces.
  stop();
  free_model();
  llama_backend_init();

  llama_model_params model_params = llama_model_default_params();
  model_params.n_gpu_layers = -1;
  model = llama_model_load_from_file(path.c_str(), model_params);
  if (!model) return false;

  llama_context_params context_params = llama_context_default_params();
  context_params.n_ctx = kContextTokens;
  context = llama_init_from_model(model, context_params);
  if (!context) {
    llama_model_free(model);
    model = nullptr;
    return false;
  }

  sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
  llama_sampler_chain_add(sampler, llama_sampler_init_top_k(40));
  llama_sampler_chain_add(sampler, llama_sampler_init_top_p(0.9f, 1));
  llama_sampler_chain_add(sampler, llama_sampler_init_temp(0.8f));
  llama_sampler_chain_add(sampler, llama_sampler_init_dist(1234));
  ready = true;
  return true;
}

void AIBridge::generate(const std::string& prompt, PieceHandler on_piece) {
  generate(AIPrompt{prompt, {}, {}}, std::move(on_piece));
}

void AIBridge::generate(AIPrompt prompt, PieceHandler on_piece) {
  stop();
  stop_requested = false;
  worker = std::thread([this, prompt = std::move(prompt), on_piece = std::move(on_piece)] {
    if (generation_start_hook) generation_start_hook();
    const std::string note = run(prompt, on_piece);
    if (!note.empty()) on_piece(note);
    on_piece("");  // the end signal, however the generation ended
  });
}

void AIBridge::stop() {
  stop_requested = true;
  if (worker.joinable()) worker.join();
}

AIBridge::FittedPrompt AIBridge::fit_prompt(const AIPrompt& prompt) const {
  FittedPrompt fitted;
  if (!model) return fitted;
  const llama_vocab* vocab = llama_model_get_vocab(model);
  fitted.text = prompt.text();
  fitted.tokens = tokenize(vocab, fitted.text);
  fitted.total_tokens = fitted.tokens.size();
  // The context keeps room for a whole answer. What does not fit is the oldest data: the header
  // holds the instruction and the tail is where the answer starts, so both stay.
  if (fitted.tokens.size() > size_t{kPromptTokens} && !prompt.entries.empty()) {
    fitted.left_out_entries = entries_to_leave_out(prompt, kPromptTokens, [vocab](const std::string& text) {
      return tokenize(vocab, text).size();
    });
    fitted.text = prompt.text(fitted.left_out_entries);
    fitted.tokens = tokenize(vocab, fitted.text);
  }
  fitted.left_out_tokens = trim_front(vocab, fitted.tokens, kPromptTokens);
  return fitted;
}

std::string AIBridge::run(const AIPrompt& prompt, const PieceHandler& on_piece) {
  if (!model || !context || !ready) {
    on_piece("Error: no model loaded");
    return "";
  }
  llama_memory_clear(llama_get_memory(context), true);
  const llama_vocab* vocab = llama_model_get_vocab(model);

  const FittedPrompt fitted = fit_prompt(prompt);
  if (fitted.tokens.empty()) {
    on_piece("Error: llama_tokenize failed");
    return "";
  }
  // Said after the answer, so that the answer's first words are the model's own.
  char note[160] = "";
  if (fitted.left_out_tokens > 0) {
    std::snprintf(note, sizeof note, "\n(Prompt too long: its first %zu of %zu tokens were left out.)",
                  fitted.total_tokens - fitted.tokens.size(), fitted.total_tokens);
  } else if (fitted.left_out_entries > 0) {
    std::snprintf(note, sizeof note, "\n(Prompt too long: its %zu oldest of %zu data entries were left out.)",
                  fitted.left_out_entries, prompt.entries.size());
  }

  Batch batch;
  const auto prompt_tokens = static_cast<int32_t>(fitted.tokens.size());
  for (int32_t i = 0; i < prompt_tokens; ++i)
    batch.add(fitted.tokens[static_cast<size_t>(i)], i, i == prompt_tokens - 1);
  if (llama_decode(context, batch.batch) != 0) {
    on_piece("Error: llama_decode failed");
    return note;
  }

  llama_pos pos = prompt_tokens;
  for (int32_t generated = 0; generated < kAnswerTokens && pos < kContextTokens && !stop_requested; ++generated) {
    // Sampling also accepts the token into the chain.
    const llama_token token = llama_sampler_sample(sampler, context, -1);
    char piece[256];
    const int32_t length = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, true);
    if (length > 0) on_piece(std::string(piece, static_cast<size_t>(length)));
    if (llama_vocab_is_eog(vocab, token) || llama_vocab_is_control(vocab, token)) break;

    batch.batch.n_tokens = 0;
    batch.add(token, pos, true);
    if (llama_decode(context, batch.batch) != 0) break;
    ++pos;
  }
  return note;
}
