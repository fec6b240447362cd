// A strategy's run log: length-prefixed records (a test account's, so not scrambled), read
// whole when the strategy's window opens, then coloured line by line. Properties: a read leaves
// a file that reads the same lines again, and the lines read, appended to a new log, read back.
#include <string>
#include <vector>

#include "shell/platform.h"
#include "strategies/run_log.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
constexpr const char* kStrategy = "LOGGER";

std::string records(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    const auto n = static_cast<uint32_t>(line.size());
    out.append(reinterpret_cast<const char*>(&n), 4);
    out += line;
  }
  return out;
}
}  // namespace

std::vector<std::string> fuzz_seeds() {
  const std::vector<std::string> lines = {
      "--- 14.12.2026 10:00:00 STRATEGY STARTED ---",
      "[BARMAN] BTCUSDT 15m LONG 3 DDUUU 1.25%",
      "[BARMAN] ETHUSDT ANY 1h SHORT x",
      "14.12.2026 10:00:05 | SELL 0.1 BTCUSDT @ 61000 (+1.2%)",
      "open order 41 BUY 0.125 @ 60150.25 (-0.4%)",
      "[SIGNAL SKIP] Order not placed: insufficient USDT",
      "",
  };
  return {records(lines), records({lines[1]}) + std::string("\x10\0\0\0cut", 7)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (fuzz_add_test_account(), true);
  (void)ready;
  const std::string path = log_file_path(kFuzzOwner, kStrategy);
  fuzz_write(path, std::string_view(reinterpret_cast<const char*>(data), size));
  const std::vector<std::string> lines = read_log_lines(kFuzzOwner, kStrategy);
  for (const std::string& line : lines) colorize_log_line(line);
  fuzz_require(read_log_lines(kFuzzOwner, kStrategy) == lines, "a log reads the same lines after a read");

  delete_log_file(kFuzzOwner, kStrategy);
  append_log_lines(kFuzzOwner, kStrategy, lines);
  fuzz_require(read_log_lines(kFuzzOwner, kStrategy) == lines, "lines appended read back the same");
  fuzz_clear_dir();  // files the damaged-log path kept aside
  return 0;
}
