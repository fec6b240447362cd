/*
 * Keeps the account list as versioned text records in a file beside the executable, behind a
 * process-wide cache. load_accounts_file fills the cache once: it reads the file and tells plain
 * text from text XOR-scrambled with the machine key. It parses records through TextCursor and
 * read_page_block. When a file does not read back cleanly, set_aside moves it away, keeps the
 * clean leading records and records a notice. save_accounts_file writes through the cache, and it
 * refuses to write while an unreadable file is still in place. Callers that hold both locks take
 * file_mutex before mutex.
 */
#include "shell/accounts.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "shell/files.h"
#include "shell/platform.h"
#include "shell/service_config.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Reading: a cursor over the text with the semantics of a text stream (lines, blank-separated
// numbers), except that it never reads past the end: every loop is bounded by the text.

class TextCursor {
 public:
  // Holds a reference, so the text must outlive the cursor; pos_ only moves forward.
  explicit TextCursor(const std::string& text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }

  // One line without its line feed. False at the end of the text. `terminated` tells whether
  // the line ended with a line feed.
  bool line(std::string& out, bool* terminated = nullptr) {
    if (at_end()) return false;
    // Example: over "2\nab", the first call gives "2" and moves to 2 (terminated); the second
    // gives "ab" and moves to 4 (not terminated).
    size_t nl = text_.find('\n', pos_);
    bool has_nl = nl != std::string::npos;
    size_t end = has_nl ? nl : text_.size();
    out.assign(text_, pos_, end - pos_);
    pos_ = has_nl ? end + 1 : end;
    if (terminated) *terminated = has_nl;
    return true;
  }

  // True only when the last character consumed was a line feed, which shows that a record ended at
  // a line boundary.
  bool after_line_feed() const { return pos_ > 0 && text_[pos_ - 1] == '\n'; }

  void skip_rest_of_line() {
    size_t nl = text_.find('\n', pos_);
    // At the last line without a line feed this moves to the end of the text.
    pos_ = nl == std::string::npos ? text_.size() : nl + 1;
  }

  bool integer(int64_t& out) {
    skip_blanks();
    size_t p = pos_;
    // std::from_chars rejects a leading '+', so one is stepped over here; a lone '+' then fails
    // and the cursor stays just after the blanks.
    if (p < text_.size() && text_[p] == '+') ++p;
    const char* first = text_.data() + p;
    const char* last = text_.data() + text_.size();
    auto [ptr, ec] = std::from_chars(first, last, out);
    // Both a malformed number and one beyond int64_t land here, and neither moves the cursor.
    if (ec != std::errc()) return false;
    pos_ = static_cast<size_t>(ptr - text_.data());
    return true;
  }

  bool unsigned_count(uint64_t& out) {
    skip_blanks();
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + text_.size();
    // An unsigned from_chars rejects a '-', so a negative count fails instead of wrapping.
    auto [ptr, ec] = std::from_chars(first, last, out);
    if (ec != std::errc()) return false;
    pos_ = static_cast<size_t>(ptr - text_.data());
    return true;
  }

  bool word(std::string& out) {
    skip_blanks();
    size_t start = pos_;
    while (pos_ < text_.size() && !is_blank(text_[pos_])) ++pos_;
    // Only blanks were left: no word is read.
    if (pos_ == start) return false;
    out.assign(text_, start, pos_ - start);
    return true;
  }

  // A finite number.
  bool number(double& out) {
    skip_blanks();
    size_t p = pos_;
    if (p < text_.size() && text_[p] == '+') ++p;
    const char* first = text_.data() + p;
    const char* last = text_.data() + text_.size();
    auto [ptr, ec] = std::from_chars(first, last, out, std::chars_format::general);
    // The general format takes both fixed and exponent forms; "inf" and "nan" can parse, so
    // isfinite rejects them.
    if (ec != std::errc() || !std::isfinite(out)) return false;
    pos_ = static_cast<size_t>(ptr - text_.data());
    return true;
  }

 private:
  // These are the six characters std::isspace matches in the C locale, written out so that the
  // current locale has no effect.
  static bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }

  const std::string& text_;
  size_t pos_ = 0;
};

template <class T>
bool read_int_as(TextCursor& in, T& out) {
  int64_t v = 0;
  if (!in.integer(v)) return false;
  // The value is narrowed only when it fits: 3000000000 read into an int32_t fails and leaves
  // `out` as it was.
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(v);
  return true;
}

// The page block of a version 2 or 3 record. False when a field is missing or malformed: the
// fields from there on keep their defaults and reading stops.
bool read_page_block(TextCursor& in, int version, Account& a) {
  // Symbol and interval are whole lines, so they may hold blanks.
  if (!in.line(a.symbol) || !in.line(a.interval)) return false;

  uint64_t n = 0;
  if (!in.unsigned_count(n)) return false;
  a.watchlist.clear();
  // The count shares its line with nothing else; skipping the rest puts the first watch-list entry
  // on the next line.
  in.skip_rest_of_line();
  // A huge count still ends at the text's end, because line() then fails.
  for (uint64_t i = 0; i < n; ++i) {
    std::string symbol;
    if (!in.line(symbol)) return false;
    // Blank entries count toward n but are not kept.
    if (!symbol.empty()) a.watchlist.push_back(std::move(symbol));
  }

  int64_t mode = 0;
  int32_t level = 0;
  if (!in.integer(mode) || !read_int_as(in, level)) return false;
  // Any nonzero mode is stored as 1.
  a.signals_mode = mode != 0 ? 1 : 0;
  a.signals_log_level = level;

  int64_t run = 0, stop = 0, cancel = 0;
  if (!in.integer(run) || !in.integer(stop) || !in.integer(cancel)) return false;
  a.skip_run_confirm = run != 0;
  a.skip_stop_confirm = stop != 0;
  a.skip_cancel_confirm = cancel != 0;

  uint64_t m = 0;
  if (!in.unsigned_count(m)) return false;
  a.ob_grouping.clear();
  for (uint64_t i = 0; i < m; ++i) {
    std::string symbol;
    double step = 0;
    // The pairs are blank-separated words, so they need not sit one per line; a repeated symbol
    // keeps its last step.
    if (!in.word(symbol) || !in.number(step)) return false;
    a.ob_grouping[symbol] = step;
  }
  // Drops the rest of the last pair's line, or of the count's line when m is 0.
  in.skip_rest_of_line();

  // Version 2 records carry no PRISM or Barman filters; those keep their defaults.
  if (version < 3) return true;
  if (!in.line(a.prism_asset_filter)) return false;
  if (!read_int_as(in, a.prism_tf_filter) || !read_int_as(in, a.prism_dir_filter) ||
      !read_int_as(in, a.prism_status_filter))
    return false;
  in.skip_rest_of_line();
  if (!in.line(a.barman_asset_filter)) return false;
  if (!read_int_as(in, a.barman_tf_filter) || !read_int_as(in, a.barman_dir_filter)) return false;
  in.skip_rest_of_line();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The process-wide cache.

struct AccountsCache {
  std::mutex file_mutex;  // one reader or writer of the file at a time; taken before `mutex`
  // Guards accounts, loaded, notice and protect_file.
  std::mutex mutex;
  std::vector<Account> accounts;
  // A load that finds the file missing or empty leaves this false, so each later load reads the
  // file again.
  bool loaded = false;
  std::string notice;          // shown on the Settings page
  bool protect_file = false;   // an unreadable file could not be moved aside: never write over it
};

AccountsCache& cache() {
  // A function-local static is built on first use, even when that use comes from another global's
  // constructor.
  static AccountsCache c;
  return c;
}

std::string accounts_path() { return exe_dir() + kAccountsFileName; }

bool is_plain_text(const std::string& raw) {
  // Only a version 2 or 3 first record starts with its version line; plain version-1 text fails
  // this test and is handled by the fallback in load_accounts_file.
  return raw.size() >= 2 && (raw[0] == '2' || raw[0] == '3') && raw[1] == '\n';
}

bool has_real_account(const std::vector<Account>& accounts) {
  // Decides scrambling on save: a list of test accounts only is written plain.
  for (const auto& a : accounts)
    if (!a.testnet) return true;
  return false;
}

std::string base_name(const std::string& path) {
  // Either separator is accepted, so the notice names only the file on any platform.
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The file exists but does not read back cleanly: move it aside so that it is never
// overwritten, and keep the records that came before the fault.
// `read_error` is the system's reason when the file could not be read at all.
std::vector<Account> set_aside(const std::string& path, const AccountsReadResult& result,
                               const std::string& read_error = "") {
  // Only the leading clean records are kept; an unreadable file passes an empty result, so nothing
  // is kept.
  std::vector<Account> kept(result.accounts.begin(),
                            result.accounts.begin() + static_cast<std::ptrdiff_t>(result.clean_count));
  std::string aside = keep_aside(path);
  std::string notice =
      read_error.empty()
          ? "The saved account list (data.bin) could not be read on this computer: it may have been saved on "
            "another computer or before this computer was renamed, or it is damaged. "
          : "The saved account list (data.bin) could not be read (" + read_error + "). ";
  if (!aside.empty()) {
    notice += "It was kept unchanged as \"" + base_name(aside) + "\".";
  } else {
    // keep_aside returned an empty path, so the file is still in place and protect_file will block
    // saves.
    notice += "It could not be moved aside, so account changes are not saved until it is moved away.";
  }
  if (!kept.empty()) notice += " The first " + std::to_string(kept.size()) + " account(s) were recovered.";
  // C stdio, not iostreams: the first read may happen while globals are still being built.
  std::fprintf(stderr, "[Accounts] %s unreadable; %s\n", kAccountsFileName,
               aside.empty() ? "could not move it aside" : ("kept as " + base_name(aside)).c_str());

  AccountsCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.notice = notice;
  c.protect_file = aside.empty();
  c.accounts = kept;
  c.loaded = true;
  return kept;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string format_grouping_step(double step) {
  // The reader rejects non-finite numbers, so they are written as 0.
  if (!std::isfinite(step)) step = 0;
  // %f of the largest double is about 316 characters, so 400 holds any value.
  char fixed[400];
  std::snprintf(fixed, sizeof(fixed), "%f", step);
  // Example: 0.01 prints "0.010000" and reads back equal, so that text is used; 1e-7 prints
  // "0.000000", so the shortest form "1e-07" is used instead.
  if (std::strtod(fixed, nullptr) == step) return fixed;
  char shortest[64];
  auto [ptr, ec] = std::to_chars(shortest, shortest + sizeof(shortest), step);
  return ec == std::errc() ? std::string(shortest, ptr) : std::string(fixed);
}

std::string accounts_to_text(const std::vector<Account>& accounts) {
  std::string out;
  auto line = [&out](const std::string& s) {
    out += s;
    out += '\n';
  };
  for (const auto& a : accounts) {
    // Every record is written at the current version with all its fields, each on its own line, in
    // the order accounts_from_text reads them.
    line(std::to_string(kAccountsVersion));
    line(a.title);
    line(a.api_key);
    line(a.secret);
    line(a.testnet ? "1" : "0");
    line(a.symbol);
    line(a.interval);
    line(std::to_string(a.watchlist.size()));
    for (const auto& s : a.watchlist) line(s);
    line(std::to_string(a.signals_mode) + " " + std::to_string(a.signals_log_level));
    line(std::string(a.skip_run_confirm ? "1" : "0") + " " + (a.skip_stop_confirm ? "1" : "0") + " " +
         (a.skip_cancel_confirm ? "1" : "0"));
    line(std::to_string(a.ob_grouping.size()));
    for (const auto& [symbol, step] : a.ob_grouping) line(symbol + " " + format_grouping_step(step));
    line(a.prism_asset_filter);
    line(std::to_string(a.prism_tf_filter) + " " + std::to_string(a.prism_dir_filter) + " " +
         std::to_string(a.prism_status_filter));
    line(a.barman_asset_filter);
    line(std::to_string(a.barman_tf_filter) + " " + std::to_string(a.barman_dir_filter));
  }
  return out;
}

AccountsReadResult accounts_from_text(const std::string& text) {
  AccountsReadResult result;
  // Starts true and is cleared at the first fault; clean_count advances only while it is still
  // true, so it counts the leading good records.
  result.clean = true;
  TextCursor in(text);
  for (;;) {
    std::string first;
    bool terminated = false;
    if (!in.line(first, &terminated)) break;
    // Text ending in an extra line feed yields one empty last line, which is not a record.
    if (first.empty() && in.at_end()) break;  // an empty last line

    int version = 1;
    Account a;
    if (first == "2" || first == "3") {
      version = first[0] - '0';
      if (!in.line(a.title)) {
        result.clean = false;
        break;
      }
    } else {
      // Any other first line is the title of a version-1 record, which ends after its test flag.
      a.title = first;
    }
    if (!in.line(a.api_key) || !in.line(a.secret)) {
      // The record is not pushed, so it is neither returned nor counted.
      result.clean = false;  // a record without its key or secret is dropped
      break;
    }
    std::string test;
    // The flag must be exactly "0" or "1" with a line feed after it; "yes" reads as a live account
    // and marks the record unclean.
    bool record_clean = in.line(test, &terminated) && (test == "0" || test == "1") && terminated;
    a.testnet = test == "1";

    bool complete = true;
    if (version >= 2) {
      complete = read_page_block(in, version, a);
      record_clean = record_clean && complete && in.after_line_feed();
    }
    // An incomplete record is still returned, with defaults for the fields it lacked.
    result.accounts.push_back(std::move(a));
    if (!record_clean) result.clean = false;
    if (result.clean) result.clean_count = result.accounts.size();
    if (!complete) break;  // the position in the text is lost: stop here
  }
  return result;
}

void xor_with_key(std::string& data, const std::string& key) {
  if (key.empty()) return;
  const size_t n = key.size();
  // Byte i uses key byte i mod n: with a 3-byte key, data byte 7 uses key byte 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ key[i % n]);
}

std::string machine_key() {
  std::string name = computer_name();
  // The configured fallback is used only when the computer name comes back empty.
  if (!name.empty()) return name;
  return service_config().machine_key_fallback;
}

std::vector<Account> load_accounts_file() {
  AccountsCache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    // Fast path: once loaded, the file is never read again until reset_accounts_cache.
    if (c.loaded) return c.accounts;
  }
  // Two threads that both find the cache empty must not both move an unreadable file aside:
  // the second one waits and then takes the cache the first one filled.
  std::lock_guard file_lock(c.file_mutex);
  {
    std::lock_guard lock(c.mutex);
    if (c.loaded) return c.accounts;
  }
  const std::string path = accounts_path();
  std::string raw, reason;
  switch (read_whole_file(path, raw, &reason)) {
    case FileRead::ok:
      break;
    case FileRead::missing:
      // Nothing is cached, so a file created later is still found.
      return {};
    case FileRead::unreadable:
      return set_aside(path, AccountsReadResult{}, reason);
  }
  if (raw.empty()) return {};

  AccountsReadResult result;
  if (is_plain_text(raw)) {
    result = accounts_from_text(raw);
  } else {
    std::string text = raw;
    // Unscrambling is tried first; it is undone on a copy so that raw stays intact for the plain
    // fallback.
    xor_with_key(text, machine_key());
    result = accounts_from_text(text);
    if (!result.clean) {
      // An old plain file of version-1 records carries no version line.
      AccountsReadResult plain = accounts_from_text(raw);
      // The plain reading replaces the scrambled one only when it is clean.
      if (plain.clean) result = std::move(plain);
    }
  }
  if (!result.clean) return set_aside(path, result);

  std::lock_guard lock(c.mutex);
  c.accounts = result.accounts;
  c.loaded = true;
  return result.accounts;
}

bool save_accounts_file(const std::vector<Account>& accounts) {
  AccountsCache& c = cache();
  std::lock_guard file_lock(c.file_mutex);
  {
    std::lock_guard lock(c.mutex);
    // The cache takes the new list before any check, so the app keeps the user's changes even when
    // the file is protected or the write fails.
    c.accounts = accounts;
    c.loaded = true;
    if (c.protect_file) {
      std::fprintf(stderr, "[Accounts] not writing %s: the unreadable file is still in place\n", kAccountsFileName);
      return false;
    }
  }
  std::string text = accounts_to_text(accounts);
  // The scrambling matches is_plain_text on read: a test-only list stays plain and starts with its
  // version line.
  if (has_real_account(accounts)) xor_with_key(text, machine_key());
  // Mode 0600 gives read and write to the owner only.
  if (!write_file_atomic(accounts_path(), text, 0600)) {
    std::fprintf(stderr, "[Accounts] could not write %s\n", kAccountsFileName);
    return false;
  }
  return true;
}

bool is_test_account(const std::string& owner) {
  AccountsCache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (c.loaded) {
      for (const auto& a : c.accounts)
        if (a.title == owner && a.testnet) return true;
      return false;
    }
  }
  for (const auto& a : load_accounts_file())
    if (a.title == owner && a.testnet) return true;
  return false;
}

std::string accounts_file_notice() {
  AccountsCache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.notice;
}

// Takes only mutex, not file_mutex.
void reset_accounts_cache() {
  AccountsCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.accounts.clear();
  c.loaded = false;
  c.notice.clear();
  c.protect_file = false;
}

std::string trim_title(const std::string& title) {
  // The same six characters TextCursor treats as blanks.
  const char* blanks = " \t\r\n\v\f";
  size_t first = title.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = title.find_last_not_of(blanks);
  return title.substr(first, last - first + 1);
}

std::string account_title_problem(const std::string& title, const std::vector<Account>& existing) {
  const std::string t = trim_title(title);
  // Checks run on the trimmed title and return the first problem found; for example, "  .x" trims
  // to ".x" and gets the dot message.
  if (t.empty()) return "Enter a title for the account.";
  if (t.front() == '.') return "A title can't start with '.'.";
  // unsigned char keeps UTF-8 bytes at 0x80 and above out of the control-character test.
  for (unsigned char ch : t) {
    if (ch == '/' || ch == '\\') return "A title can't contain '/' or '\\'.";
    if (ch < 0x20 || ch == 0x7f) return "A title can't contain control characters.";
  }
  for (const auto& a : existing)
    if (a.title == t) return "An account with this title already exists.";
  return "";
}
