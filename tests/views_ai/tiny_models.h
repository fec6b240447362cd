#pragma once
// The tiny models tools/tiny-model writes into the build tree: random weights over a real
// llama tokenizer vocabulary.
#include <chrono>
#include <string>

namespace tiny_model {
// Answers with random tokens of the vocabulary.
inline std::string path() { return VEXALON_TINY_MODEL_DIR "/tiny.gguf"; }
// Answers with the end-of-generation token at once.
inline std::string eos_path() { return VEXALON_TINY_MODEL_DIR "/eos.gguf"; }
}  // namespace tiny_model

// How long a test waits for a generation to end. The tiny model answers in well under a second
// on an idle machine, but the library's worker threads meet at a barrier after every step of the
// model, so on a machine whose cores are all busy each token waits for its turn on several.
inline constexpr std::chrono::seconds kGenerationLimit{120};
