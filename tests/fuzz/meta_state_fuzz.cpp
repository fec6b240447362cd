// "<account>_meta.bin": strategy metadata of a real account's orders, merged into the orders the
// exchange reported. Property: the metadata after a merge writes a file that, merged into the
// same reported orders, gives the same metadata again.
#include <string>
#include <vector>

#include "exchange/account_files.h"
#include "exchange/binance_client.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/seed_orders.h"

namespace {
BinanceClient& client() {
  static BinanceClient* c = [] {
    auto* made = new BinanceClient;  // lives for the process: its worker threads never stop mid-run
    made->account_name = kFuzzOwner;
    return made;
  }();
  return *c;
}

// The orders the exchange reported: one the file may describe, without metadata of its own.
std::vector<Order> reported_orders() {
  Order o = sample_orders()[2];
  o.order_id = 41;
  return {o};
}

// The metadata text after merging `file` into the reported orders.
std::string merged(const std::string& file) {
  BinanceClient& c = client();
  fuzz_write(account_file_path(kFuzzOwner, "_meta.bin"), file);
  auto lock = c.test_lock_account();
  c.local_simulation = false;
  c.orders = reported_orders();
  c.merge_order_meta();
  return meta_state_text(c.orders);
}
}  // namespace

std::vector<std::string> fuzz_seeds() { return {meta_state_text(sample_orders())}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string first = merged(std::string(reinterpret_cast<const char*>(data), size));
  if (first.empty()) return 0;
  const std::string second = merged(first);
  fuzz_require(second == first, "merged metadata writes back the same", first, second);
  return 0;
}
