#pragma once
// Reading "prism.bin" block by block: the file is read in large pieces through one small buffer,
// and each block's candles go from there into the vector that keeps them (no copy of the whole
// file in memory first).
#include <cstdint>
#include <string>
#include <vector>

#include "market/candle.h"

struct PrismBinBlock {
  std::string symbol;       // never empty: blocks without a symbol are passed over
  int16_t timeframe = 0;    // as stored; the store normalises it
  int64_t last_time = 0;
  std::vector<Candle> candles;
};

// Reads the blocks of `path` in file order. Messages go to stderr as the store's loading
// describes them (incompatible file, truncated block: the blocks before it are kept); a file
// that exists but can't be read is set aside and reported, and gives no blocks. False when
// the file is missing, unreadable, too short or incompatible; `blocks` then stays empty.
bool read_prism_bin(const std::string& path, std::vector<PrismBinBlock>& blocks);
