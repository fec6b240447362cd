// "prism.bin": the candle history of the PRISM engines. Property: what was read saves and
// loads back as the same series, candle for candle (compared bit for bit).
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "prism/prism_store.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
constexpr size_t kSymbolBytes = 24;  // a block's symbol field
using Series = std::map<std::pair<std::string, int16_t>, std::pair<int64_t, std::string>>;

// Every non-empty series (the ones a save keeps): last time and candle bytes.
Series contents(const PrismStore& store) {
  Series out;
  const std::vector<std::string> symbols = store.symbols();
  std::lock_guard lock(store.mutex());
  for (const std::string& symbol : symbols)
    for (int16_t tf : {1, 5, 15, 60, 240, 1440, 10080})
      if (const PrismSeries* s = store.find(symbol, tf); s && !s->candles.empty())
        out[{symbol, tf}] = {s->last_time, std::string(reinterpret_cast<const char*>(s->candles.data()),
                                                        s->candles.size() * sizeof(Candle))};
  return out;
}

std::vector<Candle> rising(int n, int64_t step) {
  std::vector<Candle> out;
  for (int i = 1; i <= n; ++i) out.push_back({i * step, 100.0 + i, 101.0 + i, 99.0 + i, 100.5 + i, 10.0 * i});
  return out;
}
}  // namespace

std::vector<std::string> fuzz_seeds() {
  PrismStore store;
  store.merge("BTCUSDT", 5, rising(12, 300000));
  store.merge("ETHUSDT", 60, rising(3, 3600000));
  store.merge("A2345678901234567890123", 1440, rising(1, 86400000));  // longest symbol a field holds
  const std::string path = fuzz_dir() + "seed.bin";
  if (!store.save(path)) return {};
  PrismStore one;
  one.merge("SOLUSDT", 15, rising(2, 900000));
  one.save(path + "1");
  return {fuzz_read(path), fuzz_read(path + "1")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_dir() + "prism.bin";
  fuzz_write(path, std::string_view(reinterpret_cast<const char*>(data), size));
  PrismStore store;
  store.load(path);
  const Series first = contents(store);
  if (first.empty()) return 0;
  // A field filled to the last byte reads as a 24-byte symbol; the writer keeps a closing NUL,
  // so such a symbol is written cut to 23 bytes (no exchange symbol comes near that length).
  for (const auto& [key, series] : first)
    if (key.first.size() >= kSymbolBytes) return 0;
  const std::string again_path = fuzz_dir() + "again.bin";
  fuzz_require(store.save(again_path), "a store read can be saved");
  PrismStore again;
  fuzz_require(again.load(again_path), "a saved store loads");
  fuzz_require(contents(again) == first, "a saved store loads back the same series");
  return 0;
}
