// Loading and saving "prism.bin" at full size: 400 symbols x 7 timeframes x 600 candles (~80 MB),
// and the raw read() of that file a load is measured against.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>

#include "market/timeframes.h"
#include "prism/prism_store.h"

namespace {

constexpr int kSymbols = 400;
constexpr int kCandles = 600;

void fill(PrismStore& store) {
  for (int s = 0; s < kSymbols; ++s) {
    const std::string symbol = "SYM" + std::to_string(s) + "USDT";
    for (int16_t tf : kTimeframeMinutes) {
      std::vector<Candle> candles(kCandles);
      const int64_t len = int64_t{tf} * 60000;
      for (int i = 0; i < kCandles; ++i) {
        const double p = 100 + s + i * 0.01;
        candles[i] = Candle{(i + 1) * len, p, p + 1, p - 1, p + 0.5, 1000.0 + i};
      }
      store.merge(symbol, tf, candles);
    }
  }
}

std::string temp_folder() {
  char pattern[] = "/tmp/vx_bench_prism_XXXXXX";
  return std::string(::mkdtemp(pattern)) + "/";
}

void BM_SavePrismBin(benchmark::State& state) {
  const std::string dir = temp_folder();
  PrismStore store;
  fill(store);
  for (auto _ : state) {
    if (!store.save(dir + "prism.bin")) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(dir + "prism.bin")));
  std::filesystem::remove_all(dir);
}

void BM_LoadPrismBin(benchmark::State& state) {
  const std::string dir = temp_folder();
  {
    PrismStore store;
    fill(store);
    store.save(dir + "prism.bin");
  }
  for (auto _ : state) {
    auto store = std::make_unique<PrismStore>();
    if (!store->load(dir + "prism.bin")) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(store.get());
    state.PauseTiming();  // freeing the loaded store is not part of a load
    store.reset();
    // Hand the memory back, so that every load fills fresh pages as the one at start-up does.
    ::malloc_trim(0);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(dir + "prism.bin")));
  std::filesystem::remove_all(dir);
}

// The reference for a load: one read() of the whole file into fresh memory, as a program that
// only wants the bytes would do it.
void BM_ReadPrismBinRaw(benchmark::State& state) {
  const std::string dir = temp_folder();
  {
    PrismStore store;
    fill(store);
    store.save(dir + "prism.bin");
  }
  const std::string path = dir + "prism.bin";
  const size_t size = std::filesystem::file_size(path);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char* bytes = static_cast<char*>(std::malloc(size));
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, bytes + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != size) state.SkipWithError("short read");
    benchmark::DoNotOptimize(bytes);
    state.PauseTiming();
    std::free(bytes);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_ReadPrismBinRaw)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SavePrismBin)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadPrismBin)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
