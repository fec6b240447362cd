// Writes a full "prism.bin" for the start-up measure (bench/peers/run-startup): the symbols
// named on the command line first (the application's watchlist), made-up ones up to 400, every
// series ending now.
//   bench_full_prism_bin <path> [SYMBOL...]
#include <chrono>
#include <cstdio>

#include "bench/full_prism_bin.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path> [SYMBOL...]\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> lead(argv + 2, argv + argc);
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
  if (!bench::write_full_prism_bin(argv[1], lead, now_ms)) {
    std::fprintf(stderr, "%s: could not write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
