// A chart's candle cache: raw 48-byte candles, oldest first. Property: every whole record is
// read, and what was read writes back and reads back bit for bit.
#include <cstring>
#include <string>
#include <vector>

#include "exchange/binance_client.h"
#include "tests/fuzz/fuzz_support.h"

std::vector<std::string> fuzz_seeds() {
  std::vector<Candle> candles;
  for (int i = 0; i < 4; ++i) candles.push_back({1765000000000 + i * 60000, 100.0 + i, 102.0 + i, 99.0, 101.0, 5.5});
  const std::string path = fuzz_dir() + "seed.bin";
  write_candle_cache(path, candles);
  return {fuzz_read(path)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_dir() + "cache.bin";
  fuzz_write(path, std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<Candle> candles;
  read_candle_cache(path, candles);
  fuzz_require(candles.size() == size / sizeof(Candle), "every whole record is read");
  fuzz_require(candles.empty() || std::memcmp(candles.data(), data, candles.size() * sizeof(Candle)) == 0,
               "records are read as stored");
  const std::string again_path = fuzz_dir() + "again.bin";
  write_candle_cache(again_path, candles);
  std::vector<Candle> again;
  read_candle_cache(again_path, again);
  fuzz_require(again.size() == candles.size() &&
                   (again.empty() || std::memcmp(again.data(), candles.data(), again.size() * sizeof(Candle)) == 0),
               "a written cache reads back the same");
  return 0;
}
