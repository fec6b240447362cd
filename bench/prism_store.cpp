// Loading and saving "prism.bin" at full size: 400 symbols x 7 timeframes x 600 candles (~80 MB).
#include <benchmark/benchmark.h>

#include <cstdlib>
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
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(dir + "prism.bin")));
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_SavePrismBin)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadPrismBin)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
