// Resident memory of a full "prism.bin" (400 symbols x 7 timeframes x 600 candles, ~80 MB):
// what the loaded store takes, and how far above that loading and saving it push the peak
// (VmHWM, reset between the steps through /proc/self/clear_refs). Headless; Linux only.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/full_prism_bin.h"
#include "prism/prism_store.h"

namespace {

// kB of a line of /proc/self/status ("VmRSS", "VmHWM").
double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field) + 1) / 1024.0;
  return 0;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vx_bench_prism_memory_XXXXXX";
  const std::string dir = std::string(::mkdtemp(pattern)) + "/";
  bench::write_full_prism_bin(dir + "prism.bin", {}, 1765700000000);
  const double file_mb = static_cast<double>(std::filesystem::file_size(dir + "prism.bin")) / (1024.0 * 1024.0);

  PrismStore store;
  reset_peak();
  const double before = status_mb("VmRSS");
  if (!store.load(dir + "prism.bin")) std::fprintf(stderr, "load failed\n");
  const double loaded = status_mb("VmRSS");
  const double load_peak = status_mb("VmHWM");

  reset_peak();
  if (!store.save(dir + "prism.bin")) std::fprintf(stderr, "save failed\n");
  const double save_peak = status_mb("VmHWM");
  const double after = status_mb("VmRSS");
  std::filesystem::remove_all(dir);

  std::printf("Resident memory of a full prism.bin (%.1f MB file), MB\n", file_mb);
  std::printf("  loaded store                  %7.1f   (RSS %.1f -> %.1f)\n", loaded - before, before, loaded);
  std::printf("  peak while loading, above it  %7.1f\n", load_peak - loaded);
  std::printf("  peak while saving, above it   %7.1f   (RSS after %.1f)\n", save_peak - loaded, after);
  return 0;
}
