// The block chain stored in a script's trailer line, read when a workspace loads, and the script
// generated from it. Properties: the blocks read generate a script whose trailer reads back as
// the same blocks, and that script generates itself again.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "strategies/script_generator.h"
#include "strategies/strategies_file.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/seed_strategies.h"

namespace {
// The window a document holding only `script` reads as; false when nothing was read.
bool window_of_script(const std::string& script, AlgoWindow& out) {
  const nlohmann::json doc = {{"strategies", nlohmann::json::array({{{"script", script}}})}};
  std::vector<AlgoWindow> windows;
  parse_strategies_document(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 1.0f, windows);
  if (windows.size() != 1) return false;
  out = std::move(windows[0]);
  return true;
}
}  // namespace

std::vector<std::string> fuzz_seeds() {
  std::vector<std::string> seeds;
  for (const AlgoWindow& w : sample_windows())
    seeds.push_back(find_script_trailer(ScriptGenerator::generate(w.blocks, w)));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string trailer(reinterpret_cast<const char*>(data), size);
  trailer = trailer.substr(0, trailer.find('\n'));
  AlgoWindow window;
  if (!window_of_script(std::string(kMetadataMarker) + " " + trailer + "\n", window) || window.blocks.empty()) return 0;
  const std::string script = ScriptGenerator::generate(window.blocks, window);
  AlgoWindow again;
  fuzz_require(window_of_script(script, again), "a generated script reads back", script);
  fuzz_require(again.blocks == window.blocks, "a generated script's blocks read back the same", script);
  fuzz_require(ScriptGenerator::generate(again.blocks, again) == script, "a generated script generates itself");
  return 0;
}
