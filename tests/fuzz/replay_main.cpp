// The ordinary build's driver of a fuzz target: runs its seeds (files our writers make) and
// every saved input in the folders named on the command line through the target once. A broken
// property aborts, which fails the test.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {
void run(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  int count = 0;
  for (const std::string& seed : fuzz_seeds()) {
    run(seed);
    ++count;
  }
  for (int i = 1; i < argc; ++i) {
    if (!std::filesystem::is_directory(argv[i])) continue;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      if (!entry.is_regular_file()) continue;
      std::printf("replaying %s\n", entry.path().c_str());
      run(fuzz_read(entry.path().string()));
      ++count;
    }
  }
  std::printf("%d inputs replayed\n", count);
  return 0;
}
