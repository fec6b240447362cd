#pragma once
// The values of a PRISM settings store in file form, symbols in order: equal for two stores that
// hold the same settings, whatever order their symbols were added in.
#include <map>
#include <string>

#include "prism/prism_config_store.h"

inline std::string prism_config_values(PrismConfigStore& store) {
  std::string out = pack_global_params(store.globals());
  const std::map<std::string, PrismAssetParams> sorted(store.overrides().begin(), store.overrides().end());
  for (const auto& [symbol, params] : sorted) out += pack_asset_params(symbol, params);
  return out;
}
