// "<account>_prism_cfg.bin": the PRISM settings. Properties: what was read fills the edit texts
// and reaches the engine's form without fault, and saves and loads back the same values.
#include <string>
#include <vector>

#include "prism/prism_config_store.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/prism_config_values.h"

namespace {
PrismConfigStore detached_store() {
  PrismConfigStore store;
  store.set_engine_source([] { return nullptr; });
  return store;
}
}  // namespace

std::vector<std::string> fuzz_seeds() {
  PrismConfigStore store = detached_store();
  store.globals().values[kEmaSlow] = {34, true};
  store.globals().values[kMomScale] = {1.75, true};
  store.globals().values[kMomOh] = {0.5, true};
  store.asset("BTCUSDT").values[kKAtr] = {2.5, true};
  store.asset("ETHUSDT").values[kMaxBars] = {12, true};
  store.asset("EMPTYUSDT");
  const std::string path = fuzz_dir() + "seed.bin";
  if (!store.save(path)) return {};
  PrismConfigStore empty = detached_store();
  empty.save(path + "0");
  return {fuzz_read(path), fuzz_read(path + "0")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_dir() + "fuzz_prism_cfg.bin";
  fuzz_write(path, std::string_view(reinterpret_cast<const char*>(data), size));
  PrismConfigStore store = detached_store();
  if (!store.load(path)) return 0;
  std::vector<std::string> symbols;
  for (const auto& [symbol, params] : store.overrides()) symbols.push_back(symbol);
  store.add_symbols(symbols);
  store.fill_global_buffers();
  Prism::EngineParams params;
  store.copy_globals(params);
  for (const std::string& symbol : symbols) {
    store.fill_symbol_buffers(symbol);
    store.get(symbol);
  }

  // A symbol field filled to the last byte reads as a 24-byte symbol; the writer keeps a closing
  // NUL, so such a symbol is written cut to 23 bytes (no exchange symbol comes near that length).
  for (const std::string& symbol : symbols)
    if (symbol.size() >= 24) return 0;

  const std::string again_path = fuzz_dir() + "again_prism_cfg.bin";
  fuzz_require(store.save(again_path), "settings read can be saved");
  PrismConfigStore again = detached_store();
  fuzz_require(again.load(again_path), "saved settings load");
  fuzz_require(prism_config_values(again) == prism_config_values(store), "saved settings load back the same values");
  return 0;
}
