// The workspace document inside the strategies file (JSON: windows, settings, variables, order
// levels, scripts whose trailers carry the blocks). Property: the windows read write a document
// that reads back without fault and writes the same document again.
#include <string>
#include <vector>

#include "strategies/strategies_file.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/seed_strategies.h"

namespace {
std::string written(std::vector<AlgoWindow>& windows, const DocumentRead& read) {
  return strategies_document(windows, read.shared_col_w, 1.0f);
}
}  // namespace

std::vector<std::string> fuzz_seeds() {
  std::vector<AlgoWindow> windows = sample_windows();
  std::vector<AlgoWindow> one;
  one.push_back(std::move(windows[0]));
  std::vector<AlgoWindow> all = sample_windows();
  return {strategies_document(all, 140.0f, 1.0f), strategies_document(one, 0.0f, 1.5f), "[]"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<AlgoWindow> windows;
  const DocumentRead read =
      parse_strategies_document(std::string(reinterpret_cast<const char*>(data), size), 1.0f, windows);
  if (!read.recognised) return 0;
  const std::string first = written(windows, read);
  std::vector<AlgoWindow> again;
  const DocumentRead reread = parse_strategies_document(first, 1.0f, again);
  fuzz_require(reread.ok && again.size() == windows.size(), "a written document reads back", first);
  const std::string second = written(again, reread);
  fuzz_require(second == first, "a written document reads back the same", first, second);
  return 0;
}
