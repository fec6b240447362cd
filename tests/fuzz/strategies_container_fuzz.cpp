// "strategies/strategies_<owner>.bin": the key/value container around the workspace document
// (a test account's file, so its bytes are not scrambled). Properties: a file whose entries all
// read can take a new entry, after which every entry read before reads the same.
#include <string>
#include <vector>

#include "shell/platform.h"
#include "strategies/owner_files.h"
#include "strategies/strategies_file.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/seed_strategies.h"

namespace {
const std::vector<std::string> kKeys = {"strategies", "", "k", "x"};

std::string file_path() { return strategies_file_path(kFuzzOwner); }
}  // namespace

std::vector<std::string> fuzz_seeds() {
  fuzz_add_test_account();
  std::vector<AlgoWindow> windows = sample_windows();
  std::vector<std::string> seeds;
  if (save_strategies_blob(kFuzzOwner, strategies_document(windows, 120.0f, 1.0f))) seeds.push_back(fuzz_read(file_path()));
  if (save_strategy_entry(kFuzzOwner, "k", std::string(3, '\0'))) seeds.push_back(fuzz_read(file_path()));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (fuzz_add_test_account(), make_dirs(strategies_folder()));
  fuzz_require(ready, "the strategies folder exists");
  fuzz_write(file_path(), std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> before(kKeys.size());
  std::vector<BlobStatus> status(kKeys.size());
  for (size_t i = 0; i < kKeys.size(); ++i) status[i] = read_strategy_entry(kFuzzOwner, kKeys[i], before[i]);

  if (!save_strategy_entry(kFuzzOwner, "x", "new value")) return 0;  // a damaged file is never rewritten
  for (size_t i = 0; i < kKeys.size(); ++i) {
    std::string after;
    const BlobStatus now = read_strategy_entry(kFuzzOwner, kKeys[i], after);
    if (kKeys[i] == "x") {
      fuzz_require(now == BlobStatus::kOk && after == "new value", "the new entry reads back");
    } else {
      fuzz_require(now == status[i] && after == before[i], "every other entry reads the same", before[i], after);
    }
  }
  return 0;
}
