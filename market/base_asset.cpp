/*
 * Derives a symbol's base asset in two ways: base_asset fills one of four thread-local 32-byte
 * slots in turn and returns it, while symbol_base_asset returns a new string.
 */
#include "market/base_asset.h"

#include <algorithm>
#include <cstring>

namespace {

struct BaseRing {
  char buf[4][32];
  size_t index = 0;
};
thread_local BaseRing base_ring;

}  // namespace

const char* base_asset(std::string_view symbol) {
  base_ring.index = (base_ring.index + 1) % 4;
  char* out = base_ring.buf[base_ring.index];
  std::string_view base = symbol;
  size_t pos = symbol.find("USDT");
  // pos > 0 keeps "USDT" itself whole; a base longer than 31 bytes is cut so the slot still fits
  // its terminator.
  if (pos != std::string_view::npos && pos > 0 && pos + 4 == symbol.size()) base = symbol.substr(0, pos);
  size_t n = std::min<size_t>(base.size(), 31);
  std::memcpy(out, base.data(), n);
  out[n] = '\0';
  return out;
}

std::string symbol_base_asset(const std::string& symbol) {
  if (symbol.size() > 4 && symbol.compare(symbol.size() - 4, 4, "USDT") == 0) return symbol.substr(0, symbol.size() - 4);
  return symbol;
}
