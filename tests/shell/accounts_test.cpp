#include "shell/accounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "tests/support/data_dir.h"

namespace {

Account full_account(const std::string& title, bool testnet) {
  Account a;
  a.title = title;
  a.api_key = "key-" + title;
  a.secret = "secret with blanks " + title;
  a.testnet = testnet;
  a.symbol = "ETHUSDT";
  a.interval = "4h";
  a.watchlist = {"XRPUSDT", "ADAUSDT"};
  a.signals_mode = 1;
  a.signals_log_level = 2;
  a.skip_run_confirm = true;
  a.skip_stop_confirm = false;
  a.skip_cancel_confirm = true;
  a.ob_grouping = {{"BTCUSDT", 0.01}, {"PEPEUSDT", 1e-7}, {"SHIBUSDT", 4.9e-7}, {"XRPUSDT", 0.00012345},
                   {"ETHUSDT", 123.456}};
  a.prism_asset_filter = "BT C";
  a.prism_tf_filter = 3;
  a.prism_dir_filter = -1;
  a.prism_status_filter = 2;
  a.barman_asset_filter = "ETH";
  a.barman_tf_filter = 5;
  a.barman_dir_filter = 1;
  return a;
}

using Accounts = std::vector<Account>;

}  // namespace

class AccountsFile : public DataDirTest {};

TEST_F(AccountsFile, EveryFieldRoundTripsInBothForms) {
  for (bool real : {false, true}) {
    reset_accounts_cache();
    Accounts list = {full_account("alpha", true), full_account("beta", !real)};
    ASSERT_TRUE(save_accounts_file(list));
    const std::string raw = read("data.bin");
    EXPECT_EQ(raw.rfind("3\n", 0) == 0, !real) << "plain exactly when every account is a test account";
    reset_accounts_cache();
    EXPECT_EQ(load_accounts_file(), list);
    EXPECT_TRUE(accounts_file_notice().empty());
  }
}

TEST_F(AccountsFile, ScrambledFormIsTheTextXoredWithTheMachineKey) {
  Accounts list = {full_account("real", false)};
  save_accounts_file(list);
  std::string raw = read("data.bin");
  xor_with_key(raw, machine_key());
  EXPECT_EQ(raw, accounts_to_text(list));
  EXPECT_FALSE(machine_key().empty());
}

TEST_F(AccountsFile, CreatedReadableByItsOwnerOnly) {
  save_accounts_file({full_account("a", false)});
  struct stat st{};
  ASSERT_EQ(::stat(path("data.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountsFile, GroupingStepsReadBackExactly) {
  for (double step : {0.01, 1.0, 0.1, 1e-7, 4.9e-7, 5e-7, 1e-8, 0.00012345, 2.5e-5, 1234567.891, 0.0}) {
    Account a;
    a.title = "t";
    a.ob_grouping["BTCUSDT"] = step;
    auto back = accounts_from_text(accounts_to_text({a}));
    ASSERT_TRUE(back.clean) << step;
    EXPECT_EQ(back.accounts.at(0).ob_grouping.at("BTCUSDT"), step);
  }
  EXPECT_EQ(format_grouping_step(0.01), "0.010000");  // six decimals where they are exact
  EXPECT_EQ(format_grouping_step(1e-7), "1e-07");
  EXPECT_EQ(format_grouping_step(std::nan("")), "0.000000");
}

TEST_F(AccountsFile, GroupingEntriesAreWrittenInKeyOrder) {
  Account a;
  a.title = "t";
  a.ob_grouping = {{"ZECUSDT", 0.5}, {"ADAUSDT", 0.0001}, {"BTCUSDT", 0.01}};
  const std::string text = accounts_to_text({a});
  EXPECT_NE(text.find("3\nADAUSDT 0.000100\nBTCUSDT 0.010000\nZECUSDT 0.500000\n"), std::string::npos) << text;
}

TEST(AccountsText, OlderVersionsAndOddRecords) {
  const Account defaults;
  struct Case {
    const char* name;
    std::string text;
    size_t count;
    bool clean;
    std::function<void(const Accounts&)> check;
  };
  const std::string v2 =
      "2\nold\nk\ns\n0\nSOLUSDT\n1h\n2\nSOLUSDT\nBNBUSDT\n1 0\n1 1 0\n1\nSOLUSDT 0.010000\n";
  const Case cases[] = {
      {"version 1: title, key, secret, test flag", "t1\nkey\nsec\n1\n", 1, true,
       [&](const Accounts& a) {
         EXPECT_EQ(a[0].title, "t1");
         EXPECT_TRUE(a[0].testnet);
         EXPECT_EQ(a[0].watchlist, defaults.watchlist);
         EXPECT_EQ(a[0].symbol, "BTCUSDT");
       }},
      {"two version-1 records", "a\nk\ns\n0\nb\nk2\ns2\n1\n", 2, true,
       [](const Accounts& a) {
         EXPECT_FALSE(a[0].testnet);
         EXPECT_EQ(a[1].title, "b");
         EXPECT_TRUE(a[1].testnet);
       }},
      {"version 2 takes defaults for the filters", v2, 1, true,
       [&](const Accounts& a) {
         EXPECT_EQ(a[0].symbol, "SOLUSDT");
         EXPECT_EQ(a[0].interval, "1h");
         EXPECT_EQ(a[0].watchlist, (std::vector<std::string>{"SOLUSDT", "BNBUSDT"}));
         EXPECT_EQ(a[0].signals_mode, 1);
         EXPECT_EQ(a[0].signals_log_level, 0);
         EXPECT_TRUE(a[0].skip_run_confirm && a[0].skip_stop_confirm && !a[0].skip_cancel_confirm);
         EXPECT_EQ(a[0].ob_grouping.at("SOLUSDT"), 0.01);
         EXPECT_EQ(a[0].prism_asset_filter, "");
         EXPECT_EQ(a[0].barman_dir_filter, 0);
       }},
      {"a version-2 record followed by a version-1 record", v2 + "next\nk\ns\n1\n", 2, true,
       [](const Accounts& a) { EXPECT_EQ(a[1].title, "next"); }},
      {"an empty watch-list line is skipped but counts",
       "3\nw\nk\ns\n1\nBTCUSDT\n15m\n3\nBTCUSDT\n\nETHUSDT\n0 1\n0 0 0\n0\n\n0 0 0\n\n0 0\n"
       "3\nsecond\nk\ns\n1\nBTCUSDT\n15m\n0\n0 1\n0 0 0\n0\n\n0 0 0\n\n0 0\n",
       2, true,
       [](const Accounts& a) {
         EXPECT_EQ(a[0].watchlist, (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
         EXPECT_EQ(a[1].title, "second");
         EXPECT_TRUE(a[1].watchlist.empty());
       }},
      {"a repeated grouping symbol keeps the last value",
       "3\nr\nk\ns\n1\nBTCUSDT\n15m\n0\n0 1\n0 0 0\n2\nBTCUSDT 0.1\nBTCUSDT 0.5\n\n0 0 0\n\n0 0\n", 1, true,
       [](const Accounts& a) { EXPECT_EQ(a[0].ob_grouping.at("BTCUSDT"), 0.5); }},
      {"an empty last line ends the list", "a\nk\ns\n0\n\n", 1, true, nullptr},
      {"a record without its secret is dropped", "a\nk\ns\n0\nb\nk\n", 1, false, nullptr},
      {"a version line without a title", "a\nk\ns\n0\n3\n", 1, false, nullptr},
      {"a watch-list count beyond the text stops at its end",
       "3\nw\nk\ns\n1\nBTCUSDT\n15m\n4000000000\nBTCUSDT\n", 1, false,
       [](const Accounts& a) { EXPECT_EQ(a[0].watchlist, (std::vector<std::string>{"BTCUSDT"})); }},
      {"a grouping count beyond the text stops at its end",
       "3\nw\nk\ns\n1\nBTCUSDT\n15m\n0\n0 1\n0 0 0\n18446744073709551615\nBTCUSDT 0.1\n", 1, false, nullptr},
      {"an unparsable number keeps the defaults from there on",
       "3\nw\nk\ns\n1\nBTCUSDT\n15m\nabc\n0 1\n0 0 0\n0\n\n0 0 0\n\n0 0\n3\nnever\nk\ns\n1\n", 1, false,
       [&](const Accounts& a) {
         EXPECT_EQ(a[0].watchlist, defaults.watchlist);
         EXPECT_EQ(a[0].signals_log_level, 1);
       }},
      {"an out-of-range number is malformed", "3\nw\nk\ns\n1\nBTCUSDT\n15m\n0\n0 99999999999\n", 1, false,
       [](const Accounts& a) { EXPECT_EQ(a[0].signals_log_level, 1); }},
      {"a test line other than 0 or 1", "a\nk\ns\nyes\n", 1, false,
       [](const Accounts& a) { EXPECT_FALSE(a[0].testnet); }},
      {"empty text", "", 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountsReadResult r = accounts_from_text(c.text);
    ASSERT_EQ(r.accounts.size(), c.count);
    EXPECT_EQ(r.clean, c.clean);
    if (c.check) c.check(r.accounts);
  }
}

TEST(AccountsText, EveryTruncationEndsCleanlyAtARecord) {
  const Accounts list = {full_account("one", true), full_account("two", false), full_account("three", true)};
  const std::string text = accounts_to_text(list);
  std::vector<size_t> boundaries = {0};
  for (size_t i = 1; i <= list.size(); ++i)
    boundaries.push_back(accounts_to_text(Accounts(list.begin(), list.begin() + static_cast<long>(i))).size());

  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    AccountsReadResult r = accounts_from_text(text.substr(0, cut));
    size_t whole = 0;  // records entirely inside the cut text
    while (whole < list.size() && boundaries[whole + 1] <= cut) ++whole;
    const bool at_boundary = boundaries[whole] == cut;
    EXPECT_EQ(r.clean, at_boundary);
    EXPECT_EQ(r.clean_count, whole);
    ASSERT_GE(r.accounts.size(), whole);
    for (size_t i = 0; i < whole; ++i) EXPECT_EQ(r.accounts[i], list[i]);
  }
}

TEST_F(AccountsFile, TruncatedFileIsKeptAsideAndItsWholeRecordsUsed) {
  const Accounts list = {full_account("one", true), full_account("two", true)};
  const std::string text = accounts_to_text(list);
  const std::string cut = text.substr(0, text.size() - 7);
  write("data.bin", cut);
  EXPECT_EQ(load_accounts_file(), Accounts{list[0]});
  EXPECT_NE(accounts_file_notice().find("data.bin.bad-"), std::string::npos) << accounts_file_notice();
  EXPECT_FALSE(file_exists(path("data.bin")));
  auto aside = files_starting("data.bin.bad-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), cut);
}

// A data.bin that exists but can't be read (here a folder in its place) is not an empty list:
// it is moved aside with a notice saying why, and the next save writes a new file.
TEST_F(AccountsFile, UnreadableFileIsKeptAsideWithTheReason) {
  std::filesystem::create_directory(path("data.bin"));
  write("data.bin/inside", "records");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(load_accounts_file().empty());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("data.bin unreadable"), std::string::npos);
  EXPECT_NE(accounts_file_notice().find("could not be read (Is a directory)"), std::string::npos)
      << accounts_file_notice();
  auto aside = files_starting("data.bin.bad-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0] + "/inside"), "records");
  EXPECT_TRUE(save_accounts_file({full_account("fresh", true)}));
  reset_accounts_cache();
  EXPECT_EQ(load_accounts_file().at(0).title, "fresh");
}

TEST_F(AccountsFile, FileFromAnotherMachineIsNeverOverwritten) {
  const Accounts list = {full_account("mine", false)};
  std::string scrambled = accounts_to_text(list);
  xor_with_key(scrambled, machine_key() + "-old-name");
  write("data.bin", scrambled);

  EXPECT_TRUE(load_accounts_file().empty());
  EXPECT_NE(accounts_file_notice().find("another computer"), std::string::npos);
  auto aside = files_starting("data.bin.bad-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), scrambled);

  // Work goes on with a new list; the old file stays as it was.
  ASSERT_TRUE(save_accounts_file({full_account("new", true)}));
  EXPECT_EQ(read(aside[0]), scrambled);
  reset_accounts_cache();
  EXPECT_EQ(load_accounts_file().at(0).title, "new");
}

TEST_F(AccountsFile, PlainVersionOneFileIsReadAsIs) {
  write("data.bin", "t1\nkey\nsec\n1\n");
  Accounts got = load_accounts_file();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].testnet);
  EXPECT_EQ(got[0].watchlist, Account{}.watchlist);
  EXPECT_TRUE(accounts_file_notice().empty());
}

TEST_F(AccountsFile, ScrambledVersionOneFileIsRead) {
  std::string raw = "t1\nkey\nsec\n0\n";
  xor_with_key(raw, machine_key());
  write("data.bin", raw);
  Accounts got = load_accounts_file();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].secret, "sec");
  EXPECT_FALSE(got[0].testnet);
}

TEST_F(AccountsFile, MissingAndEmptyFilesGiveAnEmptyListAndLeaveTheCacheUnloaded) {
  EXPECT_TRUE(load_accounts_file().empty());
  write("data.bin", "");
  EXPECT_TRUE(load_accounts_file().empty());
  // Not cached: a file appearing later is read.
  write("data.bin", accounts_to_text({full_account("late", true)}));
  EXPECT_EQ(load_accounts_file().size(), 1u);
  EXPECT_TRUE(accounts_file_notice().empty());
}

TEST_F(AccountsFile, SavingAnEmptyListWritesAnEmptyFile) {
  ASSERT_TRUE(save_accounts_file({}));
  EXPECT_TRUE(file_exists(path("data.bin")));
  EXPECT_EQ(read("data.bin"), "");
  reset_accounts_cache();
  EXPECT_TRUE(load_accounts_file().empty());
}

TEST_F(AccountsFile, CacheHidesLaterChangesOfTheFile) {
  save_accounts_file({full_account("cached", true)});
  write("data.bin", accounts_to_text({full_account("outside", true)}));
  EXPECT_EQ(load_accounts_file().at(0).title, "cached");
}

TEST_F(AccountsFile, TestAccountQuery) {
  save_accounts_file({full_account("sim", true), full_account("live", false)});
  reset_accounts_cache();  // the query loads the cache itself
  EXPECT_TRUE(is_test_account("sim"));
  EXPECT_FALSE(is_test_account("live"));
  EXPECT_FALSE(is_test_account("nobody"));
  EXPECT_FALSE(is_test_account(""));
}

TEST(MachineKey, XorIsItsOwnInverseAndEmptyKeyChangesNothing) {
  std::string data("3\nhello\0world\n", 14);
  const std::string original = data;
  xor_with_key(data, "KEY");
  EXPECT_NE(data, original);
  EXPECT_EQ(data[0], '3' ^ 'K');
  EXPECT_EQ(data[2], 'h' ^ 'Y');  // byte i uses key byte i mod 3
  EXPECT_EQ(data[3], 'e' ^ 'K');
  xor_with_key(data, "KEY");
  EXPECT_EQ(data, original);
  xor_with_key(data, "");
  EXPECT_EQ(data, original);
  EXPECT_LE(machine_key().size(), 15u);
}

TEST(AccountTitles, RefusedWithAReason) {
  const Accounts existing = {full_account("main", true)};
  struct Case {
    const char* title;
    const char* reason_part;  // nullptr = accepted
  } cases[] = {
      {"", "Enter a title"},        {"   ", "Enter a title"},     {"a/b", "'/'"},
      {"a\\b", "'/'"},              {"..", "start with '.'"},     {".hidden", "start with '.'"},
      {"tab\there", "control"},     {"bell\x07", "control"},      {"main", "already exists"},
      {"  main ", "already exists"}, {"Main", nullptr},           {"my account 2", nullptr},
      {"a.b", nullptr},             {"\xd0\x9f\xd1\x80", nullptr},
  };
  for (const auto& c : cases) {
    const std::string reason = account_title_problem(c.title, existing);
    if (!c.reason_part)
      EXPECT_EQ(reason, "") << c.title;
    else
      EXPECT_NE(reason.find(c.reason_part), std::string::npos) << c.title << " -> " << reason;
  }
  EXPECT_EQ(trim_title("  a b \t"), "a b");
}

TEST_F(AccountsFile, ThreadsLoadingAtOnceMoveAnUnreadableFileAsideOnce) {
  std::string scrambled = accounts_to_text({full_account("x", false)});
  xor_with_key(scrambled, "another-machine");
  write("data.bin", scrambled);
  std::vector<std::thread> threads;
  std::atomic<int> test_accounts{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (is_test_account("x")) ++test_accounts;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(test_accounts.load(), 0);
  EXPECT_EQ(files_starting("data.bin.bad-").size(), 1u);
  EXPECT_EQ(accounts_file_notice().find("could not be moved"), std::string::npos);
  EXPECT_TRUE(save_accounts_file({full_account("fresh", true)}));  // not blocked
}
