// "<account>_test.bin": a test account's simulated balances and orders. Property: a state read
// writes a document that reads back and writes the same document again.
#include <string>
#include <vector>

#include "exchange/account_files.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/seed_orders.h"

namespace {
std::string text_of(const SimulatedState& s) { return test_state_text(s.usdt, s.balances, s.orders); }
}  // namespace

std::vector<std::string> fuzz_seeds() {
  return {test_state_text(12345.678, sample_balances(), sample_orders()), text_of(SimulatedState{})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SimulatedState state;
  std::string error;
  if (!parse_test_state(std::string(reinterpret_cast<const char*>(data), size), state, error)) return 0;
  const std::string first = text_of(state);
  SimulatedState again;
  fuzz_require(parse_test_state(first, again, error), "a written state reads back", first, error);
  fuzz_require(text_of(again) == first, "a written state reads back the same", first, text_of(again));
  return 0;
}
