/*
 * Checks the per-strategy run log file: its name, and its records, each a 4-byte length followed
 * by the line's bytes, scrambled with machine_key() for owners other than the test one. Reading is
 * tested on damaged, cut and unreadable files, along with renaming and deleting. Colouring a line
 * into spans, grouping a file's lines newest-first and formatting a log time need no files.
 */
#include "accounts_fixture.h"
#include "shell/files.h"
#include "strategies/owner_files.h"
#include "strategies/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using RunLogTest = AccountsDataTest;

TEST_F(RunLogTest, PathUsesSafeNames) {
  // '/', ':' and blanks become '_', joined as owner_name_log.bin under logs, whose folder exists
  // after the call.
  EXPECT_EQ(log_file_path("acc", "A/B: C"), strategies_folder() + "logs/acc_A_B__C_log.bin");
  // A leading dot and both kinds of slash become '_'; other dots stay, so "../up" turns into
  // "_._up".
  EXPECT_EQ(log_file_path("../up", "x\\..\\y"), strategies_folder() + "logs/_._up_x_.._y_log.bin");
  EXPECT_TRUE(fs::is_directory(strategies_folder() + "logs"));
}

TEST_F(RunLogTest, RecordBytesPlainForTestAccountsScrambledOtherwise) {
  append_log_line(kTestOwner, "S", "--- START x ---");
  append_log_line(kTestOwner, "S", "é");
  std::string raw;
  ASSERT_TRUE(read_file(log_file_path(kTestOwner, "S"), raw));
  // The length counts bytes, so "é" is stored with length 2.
  EXPECT_EQ(raw, u32(15) + "--- START x ---" + u32(2) + "é");

  append_log_line(kRealOwner, "S", "hello");
  append_log_line(kRealOwner, "S", "world!");
  ASSERT_TRUE(read_file(log_file_path(kRealOwner, "S"), raw));
  // The length field stays plain; only the text is scrambled.
  EXPECT_EQ(raw.substr(0, 4), u32(5));
  std::string first = raw.substr(4, 5);
  EXPECT_NE(first, "hello");
  xor_with_key(first, machine_key());
  EXPECT_EQ(first, "hello");  // each record is scrambled from key offset 0
  // The second record starts at 4 + 5 + 4 = 13, after the first record's length and text and its
  // own length.
  std::string second = raw.substr(13, 6);
  xor_with_key(second, machine_key());
  EXPECT_EQ(second, "world!");
  EXPECT_EQ(read_log_lines(kRealOwner, "S"), (std::vector<std::string>{"hello", "world!"}));

  // With an empty owner or an empty strategy name, no lines are readable for the empty owner.
  append_log_line("", "S", "x");
  append_log_line(kTestOwner, "", "x");
  EXPECT_TRUE(read_log_lines("", "S").empty());
}

TEST_F(RunLogTest, DamagedLogIsKeptAsideAndItsReadableLinesKept) {
  append_log_line(kTestOwner, "S", "one");
  append_log_line(kTestOwner, "S", "two");
  const std::string path = log_file_path(kTestOwner, "S");
  std::string raw;
  ASSERT_TRUE(read_file(path, raw));
  // A length of 2000000 followed by only 4 bytes is taken as damage: reading keeps the whole
  // records before it.
  const std::string damaged = raw + u32(2000000) + "junk";
  ASSERT_TRUE(write_file_atomic(path, damaged));
  EXPECT_EQ(read_log_lines(kTestOwner, "S"), (std::vector<std::string>{"one", "two"}));
  // Later appends are readable again; the damaged original is kept.
  append_log_line(kTestOwner, "S", "three");
  EXPECT_EQ(read_log_lines(kTestOwner, "S"), (std::vector<std::string>{"one", "two", "three"}));
  // Exactly one ".bad-" copy holds the damaged bytes unchanged.
  int aside = 0;
  for (const auto& e : fs::directory_iterator(strategies_folder() + "logs")) {
    if (e.path().string().find(".bad-") == std::string::npos) continue;
    ++aside;
    std::string kept;
    read_file(e.path().string(), kept);
    EXPECT_EQ(kept, damaged);
  }
  EXPECT_EQ(aside, 1);

}

TEST_F(RunLogTest, CutLastRecordIsTrimmedInPlace) {
  // An append killed part-way leaves a cut tail: in its length field or in its text.
  const std::string path = log_file_path(kTestOwner, "S");
  // Three cut tails: a length of 10 with only 3 bytes after it, half a length field, and a length
  // of 0x100000 with 1 byte after it. Each is trimmed back to the whole record "abc".
  for (const std::string& tail : {u32(10) + "abc", u32(3).substr(0, 2), std::string(u32(0x100000) + "x")}) {
    ASSERT_TRUE(write_file_atomic(path, u32(3) + "abc" + tail));
    EXPECT_EQ(read_log_lines(kTestOwner, "S"), (std::vector<std::string>{"abc"}));
    std::string raw;
    ASSERT_TRUE(read_file(path, raw));
    EXPECT_EQ(raw, u32(3) + "abc");  // the whole records stay where they are
    // Appending after the trim continues right after "abc".
    append_log_lines(kTestOwner, "S", {"de", "f"});
    EXPECT_EQ(read_log_lines(kTestOwner, "S"), (std::vector<std::string>{"abc", "de", "f"}));
  }
  // No copy of the log is kept aside for a cut tail.
  for (const auto& e : fs::directory_iterator(strategies_folder() + "logs"))
    EXPECT_EQ(e.path().string().find(".bad-"), std::string::npos) << e.path();
}

// A log that exists but can't be read is reported and left as it is (appends never replace it).
TEST_F(RunLogTest, LogThatCannotBeReadIsReportedAndLeftAlone) {
  const std::string path = log_file_path(kTestOwner, "S");
  // A folder at the log path makes the path exist but unreadable as a file.
  fs::create_directories(path + "/inside");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(read_log_lines(kTestOwner, "S").empty());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[RunLog] cannot read " + path), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(path + "/inside"));
}

TEST_F(RunLogTest, RenameNeverReplacesAnotherLog) {
  append_log_line(kTestOwner, "old", "a");
  append_log_line(kTestOwner, "taken", "b");
  // Rename refuses an existing target and leaves it intact. It also refuses a source that does not
  // exist.
  EXPECT_FALSE(rename_log_file(kTestOwner, "old", "taken"));
  EXPECT_EQ(read_log_lines(kTestOwner, "taken"), std::vector<std::string>{"b"});
  EXPECT_TRUE(rename_log_file(kTestOwner, "old", "new name"));
  EXPECT_EQ(read_log_lines(kTestOwner, "new name"), std::vector<std::string>{"a"});
  EXPECT_TRUE(read_log_lines(kTestOwner, "old").empty());
  EXPECT_FALSE(rename_log_file(kTestOwner, "missing", "other"));
  delete_log_file(kTestOwner, "new name");
  EXPECT_FALSE(fs::exists(log_file_path(kTestOwner, "new name")));
}

// Mirrors a LogSpan's text and colour so the expected spans can be written as brace lists.
struct Span {
  std::string text;
  std::array<float, 4> colour;
};

std::vector<Span> spans_of(const std::string& line) {
  std::vector<Span> out;
  for (const LogSpan& s : colorize_log_line(line).spans) out.push_back({s.text, s.colour});
  return out;
}

void expect_spans(const std::string& line, const std::vector<Span>& want) {
  const std::vector<Span> got = spans_of(line);
  // The size is asserted first so the indexed loop stays inside both vectors.
  ASSERT_EQ(got.size(), want.size()) << line;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << line << " span " << i;
    EXPECT_EQ(got[i].colour, want[i].colour) << line << " span " << i;
  }
}

TEST(RunLogGroups, FileLinesShowNewestGroupFirstInWrittenOrder) {
  const std::string arrow = "\xE2\x86\x92";
  const std::string h1 = "01.02.2026 10:00:00 | 100.00 (+0.00%)", h2 = "01.02.2026 10:00:05 | 101.00 (+1.00%)";
  // The limits a run hits are said inside its tick; a strategy stopped for its memory is said
  // after the tick, as a group of its own.
  const std::string over_budget = arrow + " SCRIPT STOPPED: more than 1000000 instructions in one run";
  const std::string too_long = arrow + " SCRIPT STOPPED: longer than 200 ms in one run";
  const std::string start = "--- START 01.02.2026 10:00:00 ---", end = "--- END 01.02.2026 10:00:06 ---";
  const std::string many = arrow + " more than 50 lines", memory = arrow + " SCRIPT STOPPED: memory";
  const std::vector<std::string> file = {start, h1, "a", "b", over_budget, many, h2, "c", "x | not a header",
                                         too_long, memory, end};
  auto texts = [](const std::vector<LogLine>& lines) {
    std::vector<std::string> out;
    for (const LogLine& l : lines) out.push_back(l.text);
    return out;
  };
  // Groups are start, h1 to many, h2 to too_long, memory and end. They come out in reverse order,
  // each keeping its written order. "x | not a header" stays inside the h2 group.
  EXPECT_EQ(texts(run_log_newest_first(file, 500)),
            (std::vector<std::string>{end, memory, h2, "c", "x | not a header", too_long, h1, "a", "b", over_budget,
                                      many, start}));
  // The limit keeps the newest lines, as the live log does: the oldest group loses its tail.
  EXPECT_EQ(texts(run_log_newest_first(file, 4)), (std::vector<std::string>{end, memory, h2, "c"}));
  // Lines before the first group (a log cut at its start) stay one group, in order.
  EXPECT_EQ(texts(run_log_newest_first({"a", "b", h1, "c"}, 500)), (std::vector<std::string>{h1, "c", "a", "b"}));
  EXPECT_TRUE(run_log_newest_first({}, 500).empty());
  // Index 2 is h2; its +1.00% change makes its last span green.
  EXPECT_EQ(run_log_newest_first(file, 500)[2].spans.back().colour, LogColour::kGreen);
}

TEST(RunLogColours, Rules) {
  using namespace LogColour;
  const std::string sq = kLogSquare;
  // Each U draws as a kUpBar square and each D as a kDownBar square. The count and letters
  // themselves are not drawn, and the later squares sit inside kBracket brackets.
  expect_spans("[BARMAN] BTC 5m LONG 3 UUDU M: 1.2% | V: 0.5%",
               {{"[BARMAN] ", kDim}, {"BTC ", kDefault}, {"5m ", kAccent}, {"LONG ", kGreen}, {sq, kUpBar},
                {"[", kBracket}, {sq, kUpBar}, {sq, kDownBar}, {sq, kUpBar}, {"]", kBracket}, {" M:", kDefault},
                {" 1.2%", kDefault}, {" |", kDefault}, {" V:", kDefault}, {" 0.5%", kDefault}});
  expect_spans("[BARMAN] ETH ANY (1h) SHORT M: -2.0% | V: 1.0%",
               {{"[BARMAN] ", kDim}, {"ETH ", kDefault}, {"ANY ", kAccent}, {"(1h) ", kAccent}, {"SHORT ", kRed},
                {" M:", kDefault}, {" -2.0%", kDefault}, {" |", kDefault}, {" V:", kDefault}, {" 1.0%", kDefault}});
  // With three words after the prefix, only the prefix is drawn.
  expect_spans("[BARMAN] A B C", {{"[BARMAN] ", kDim}});
  expect_spans("--- START 01.02.2026 10:00:00 ---", {{"--- START 01.02.2026 10:00:00 ---", kDim}});
  // A header's change is red when negative and green at or above zero.
  expect_spans("01.02.2026 10:00:00 | 100.00 (-0.15%)",
               {{"01.02.2026 10:00:00 | ", kDefault}, {"100.00 (-0.15%)", kRed}});
  expect_spans("01.02.2026 10:00:00 | 100.00 (+0.00%)",
               {{"01.02.2026 10:00:00 | ", kDefault}, {"100.00 (+0.00%)", kGreen}});
  expect_spans("\xE2\x86\x92 open order SELL [new] | 2 | 110.00 (-5.00 USDT)",
               {{"\xE2\x86\x92 ", kDefault}, {"open order", kAccent}, {" SELL [new] | 2 | 110.00", kDefault},
                {" (-5.00 USDT)", kGreen}});
  // Without a bracketed amount, the rest stays one default span.
  expect_spans("\xE2\x86\x92 open order BUY [new] | 1 | 0.00000000",
               {{"\xE2\x86\x92 ", kDefault}, {"open order", kAccent}, {" BUY [new] | 1 | 0.00000000", kDefault}});
  expect_spans("\xE2\x86\x92 ORDER [7] set BASE 100.00",
               {{"\xE2\x86\x92 ORDER [7] ", kDefault}, {"set BASE", kAccent}, {" 100.00", kDefault}});
  // set LEVEL colours the new value by its move from 100: lower is red, higher is green, and equal
  // is default.
  for (const auto& [to, colour] : std::vector<std::pair<std::string, std::array<float, 4>>>{
           {"95.00", kRed}, {"105.00", kGreen}, {"100.00", kDefault}}) {
    expect_spans("\xE2\x86\x92 ORDER [7] set LEVEL 100.00 \xE2\x86\x92 " + to,
                 {{"\xE2\x86\x92 ORDER [7] ", kDefault}, {"set LEVEL", kAccent},
                  {" 100.00 \xE2\x86\x92", kDefault}, {" " + to, colour}});
  }
  expect_spans("x set_var y", {{"x ", kDefault}, {"set_var", kVariable}, {" y", kDefault}});
  expect_spans("plain", {{"plain", kDefault}});
}

TEST(RunLogTime, Format) {
  const std::string t = format_log_time(1700000000999);
  // Only the separators and the year are checked, since the day and hour depend on the local time
  // zone.
  ASSERT_EQ(t.size(), 19u);
  EXPECT_EQ(t[2], '.');
  EXPECT_EQ(t[5], '.');
  EXPECT_EQ(t.substr(6, 4), "2023");
}

}  // namespace
