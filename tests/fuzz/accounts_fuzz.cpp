// "data.bin", plain or scrambled with the machine key. Properties: a file that reads cleanly
// saves and loads back the same accounts; the clean records of any text write a text that
// reads back cleanly as the same records.
#include <string>
#include <vector>

#include "shell/accounts.h"
#include "shell/files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
std::vector<Account> sample_accounts() {
  Account paper;
  paper.title = "paper";
  paper.testnet = true;
  paper.watchlist = {"BTCUSDT", "XRPUSDT"};
  paper.ob_grouping = {{"BTCUSDT", 0.5}, {"ETHUSDT", 0.000001}};
  paper.signals_mode = 2;
  paper.prism_asset_filter = "ETH";
  Account live;
  live.title = "live account";
  live.api_key = "KEY-with\ttab";
  live.secret = "secret\\with\nbreak";
  live.symbol = "ETHUSDT";
  live.interval = "1d";
  live.skip_stop_confirm = true;
  return {paper, live};
}

std::vector<Account> load_from(const std::string& path, const std::string& bytes) {
  fuzz_clear_dir();
  fuzz_write(path, bytes);
  reset_accounts_cache();
  return load_accounts_file();
}
}  // namespace

std::vector<std::string> fuzz_seeds() {
  const std::vector<Account> accounts = sample_accounts();
  std::vector<std::string> seeds = {accounts_to_text(accounts), accounts_to_text({accounts[0]})};
  // The scrambled file exactly as the program saves it.
  reset_accounts_cache();
  if (save_accounts_file(accounts)) seeds.push_back(fuzz_read(fuzz_dir() + kAccountsFileName));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const AccountsReadResult read = accounts_from_text(text);
  fuzz_require(read.clean_count <= read.accounts.size(), "clean records are records read");
  const std::vector<Account> clean(read.accounts.begin(), read.accounts.begin() + read.clean_count);
  const AccountsReadResult again = accounts_from_text(accounts_to_text(clean));
  fuzz_require(again.clean && again.accounts == clean, "clean records write back the same", text,
               accounts_to_text(again.accounts));

  const std::string path = fuzz_dir() + kAccountsFileName;
  const std::vector<Account> loaded = load_from(path, text);
  if (loaded.empty()) return 0;
  fuzz_require(save_accounts_file(loaded), "accounts read can be saved");
  const std::string saved = fuzz_read(path);
  fuzz_require(load_from(path, saved) == loaded, "a saved account list loads back the same", accounts_to_text(loaded));
  return 0;
}
