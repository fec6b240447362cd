#pragma once
// The user's exchange accounts and their page state, kept in "data.bin" beside the executable,
// and the machine key that scrambles stored secrets.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/page_block_record.h"

// The page block (symbol, interval, watch list, ...) is the base: the same members as AppState's.
struct Account : PageBlock {
  std::string title;
  std::string api_key;
  std::string secret;
  bool testnet = false;  // orders are simulated locally; its stores are not scrambled

  bool operator==(const Account&) const = default;
};

inline constexpr const char* kAccountsFileName = "data.bin";

// The account list: from the process-wide cache once loaded, else from "data.bin" (which then
// fills the cache). Never fails; empty when there is nothing to read. A file that does not read
// back cleanly (scrambled with another machine's key, cut short, damaged) is moved aside so that
// no later save overwrites it; accounts_file_notice() then says so.
std::vector<Account> load_accounts_file();

// Replaces the cache with `accounts` and rewrites "data.bin" (owner-only, atomically). The text
// is scrambled with the machine key whenever one account is not a test account. False when the
// file could not be written (the cache holds the new list all the same).
bool save_accounts_file(const std::vector<Account>& accounts);

// True when an account titled `owner` is a test account. Owners matching no account are not.
bool is_test_account(const std::string& owner);

// The computer name, or the configured fallback key when the name can't be read. Never shown,
// logged or written.
std::string machine_key();

// Byte i of `data` XOR byte (i mod key length) of `key`; an empty key changes nothing.
// The same call scrambles and unscrambles.
void xor_with_key(std::string& data, const std::string& key);

// A message for the Settings page when "data.bin" could not be read at start and was kept
// aside; "" when all is well.
std::string accounts_file_notice();

// Forgets the cached list and any notice, so that the next load reads the file again (tests).
void reset_accounts_cache();

// --- The text form of "data.bin" (plain, before scrambling) ---

inline constexpr int kAccountsVersion = 3;

std::string accounts_to_text(const std::vector<Account>& accounts);

struct AccountsReadResult {
  std::vector<Account> accounts;  // every record read, as far as it could be read
  size_t clean_count = 0;         // leading records that were complete and well-formed
  bool clean = false;             // the whole text was complete, well-formed records
};

// Reads records until the text ends or a record is cut short or malformed (reading stops there).
AccountsReadResult accounts_from_text(const std::string& text);

// The grouping step as written in the file: six decimals when they read back exactly,
// else the shortest text that does.
std::string format_grouping_step(double step);

// Why `title` can't name a new account ("" when it can). Titles name files of the account.
std::string account_title_problem(const std::string& title, const std::vector<Account>& existing);

// `title` without leading and trailing blanks.
std::string trim_title(const std::string& title);
