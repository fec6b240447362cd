// "resources.dat": the byte layout, lookups, and packs that are damaged or built to hurt.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/files.h"
#include "shell/resource_pack.h"
#include "shell/ui/textures.h"

namespace {

// Writes the value low byte first, the little-endian order the pack format uses.
std::string u32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// An index entry is one length byte, the name, then offset and size as four bytes each: 1 + name
// length + 8 bytes.
std::string entry(const std::string& name, uint32_t offset, uint32_t size) {
  return std::string(1, static_cast<char>(name.size())) + name + u32(offset) + u32(size);
}

// Eight bytes: the four-byte magic, then the entry count.
std::string header(uint32_t count) { return "KAPR" + u32(count); }

// A missing entry reads as "<missing>", so tests compare one string for both the found and the
// absent case.
std::string text_of(ResourcePack& pack, const std::string& name) {
  size_t size = 0;
  const uint8_t* data = pack.get(name, size);
  if (!data) return "<missing>";
  return std::string(reinterpret_cast<const char*>(data), size);
}

class PackFile : public testing::Test {
 protected:
  // Each test gets its own directory under /tmp, and `TearDown` removes it with its files.
  void SetUp() override {
    char tmpl[] = "/tmp/vx_pack_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& bytes, const std::string& name = "resources.dat") {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(write_file_atomic(path, bytes));
    return path;
  }
  std::string dir_;
};

}  // namespace

TEST(ResourcePackFormat, WriterLaysOutHeaderIndexThenData) {
  std::string pack;
  ASSERT_TRUE(build_resource_pack({{"a.png", "AAA"}, {"font.ttf", "FFFFF"}}, pack));
  // 8 header bytes + (1 + 5 + 8) for "a.png" + (1 + 8 + 8) for "font.ttf" = 39. So "AAA" starts at
  // 39 and "FFFFF" at 42, in the order the files were given.
  const uint32_t data_start = 8 + (1 + 5 + 8) + (1 + 8 + 8);
  const std::string expected = std::string("KAPR") + u32(2) + entry("a.png", data_start, 3) +
                               entry("font.ttf", data_start + 3, 5) + "AAA" + "FFFFF";
  EXPECT_EQ(pack, expected);
  // The magic constant, written as a little-endian u32, gives the same four bytes the writer puts
  // first.
  EXPECT_EQ(pack.substr(0, 4), u32(kResourcePackMagic));
}

TEST(ResourcePackFormat, WriterRefusesNamesLongerThan255Bytes) {
  std::string pack = "untouched";
  // 255 is the longest name the one-byte length can hold. At 256 the writer refuses and leaves the
  // output string as it was.
  EXPECT_TRUE(build_resource_pack({{std::string(255, 'n'), "x"}}, pack));
  pack = "untouched";
  EXPECT_FALSE(build_resource_pack({{std::string(256, 'n'), "x"}}, pack));
  EXPECT_EQ(pack, "untouched");
}

TEST_F(PackFile, ReadsEntriesAtAnyOffsetInAnyOrder) {
  // Data before the index's end is not allowed by position, but data may come in any order,
  // with gaps, and an empty name is an entry like any other.
  const std::string index = header(3) + entry("late", 0, 0) + entry("", 0, 0) + entry("early", 0, 0);
  const uint32_t base = static_cast<uint32_t>(index.size());
  const std::string bytes = header(3) + entry("late", base + 10, 4) + entry("", base + 14, 5) +
                            entry("early", base, 5) + "EARLY" + "gap.." + "LATE" + "EMPTY";
  ResourcePack pack;
  ASSERT_TRUE(pack.open(write(bytes)));
  EXPECT_EQ(text_of(pack, "early"), "EARLY");
  EXPECT_EQ(text_of(pack, "late"), "LATE");
  EXPECT_EQ(text_of(pack, ""), "EMPTY");
  EXPECT_EQ(text_of(pack, "absent"), "<missing>");
  EXPECT_EQ(pack.index().size(), 3u);
}

TEST_F(PackFile, LaterEntryOfTheSameNameWins) {
  // Two entries of 17 bytes after the header: "OLD" at 42 and "NEW" at 45. The index keeps one
  // entry per name, taken from the later one.
  const uint32_t base = 8 + 2 * (1 + 8 + 8);
  const std::string bytes =
      header(2) + entry("logo.png", base, 3) + entry("logo.png", base + 3, 3) + "OLD" + "NEW";
  ResourcePack pack;
  ASSERT_TRUE(pack.open(write(bytes)));
  EXPECT_EQ(pack.index().size(), 1u);
  EXPECT_EQ(text_of(pack, "logo.png"), "NEW");
}

TEST_F(PackFile, EntryIsReadOnceThenServedFromMemory) {
  std::string bytes;
  ASSERT_TRUE(build_resource_pack({{"a", "first"}, {"b", "second"}}, bytes));
  const std::string path = write(bytes);
  ResourcePack pack;
  ASSERT_TRUE(pack.open(path));
  size_t size = 0;
  // `get` reads an entry on first use and keeps it in memory. Later calls return the same buffer
  // without touching the file, as deleting the file shows.
  const uint8_t* first = pack.get("a", size);
  ASSERT_NE(first, nullptr);
  std::filesystem::remove(path);
  const uint8_t* again = pack.get("a", size);
  EXPECT_EQ(again, first);  // same buffer, no second read
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(first[5], 0);  // a terminating zero follows the bytes
  EXPECT_EQ(pack.get("b", size), nullptr);  // never read, and the file is gone
}

TEST_F(PackFile, MissingFileOrWrongMagicKeepsTheOpenPack) {
  std::string good;
  ASSERT_TRUE(build_resource_pack({{"a", "AAAA"}}, good));
  ResourcePack pack;
  // A failed open leaves the pack as it was: empty here, and later still the good file with its
  // path and entries.
  EXPECT_FALSE(pack.open(dir_ + "/nothing.dat"));
  EXPECT_EQ(text_of(pack, "a"), "<missing>");
  const std::string good_path = write(good);
  ASSERT_TRUE(pack.open(good_path));
  std::string wrong = good;
  wrong[0] = 'X';
  EXPECT_FALSE(pack.open(write(wrong, "wrong.dat")));
  EXPECT_EQ(pack.path(), good_path);
  EXPECT_EQ(text_of(pack, "a"), "AAAA");
}

// Packs that are cut short or that lie: open refuses them outright, or the lying entry alone
// is missing. Nothing allocates what a count or size merely claims.
struct HostileCase {
  // Used as the suffix of each test's name and by `PrintTo`, so reports don't dump the raw bytes.
  const char* name;
  std::string bytes;
  bool opens;
  const char* good_entry;  // must still read back as "GOOD" when set
  const char* bad_entry;   // must be missing when set
};
// Lets googletest print a case by its name rather than its bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

namespace {
std::string good_and(const std::string& bad_name, uint32_t bad_offset, uint32_t bad_size) {
  // The header, the 13-byte "good" entry, then the bad entry, which ends where the data starts.
  // For "bad" that is 8 + 13 + 12 = 33, and "GOOD" sits at that offset. The bad entry's offset and
  // size are free to lie.
  const uint32_t base = static_cast<uint32_t>(8 + (1 + 4 + 8) + (1 + bad_name.size() + 8));
  return header(2) + entry("good", base, 4) + entry(bad_name, bad_offset, bad_size) + "GOOD";
}
// Drops the last `n` bytes.
std::string cut(std::string s, size_t n) { return s.substr(0, s.size() - n); }
}  // namespace

class HostilePack : public PackFile, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePack, IsRefusedWithoutHarm) {
  const HostileCase& c = GetParam();
  ResourcePack pack;
  EXPECT_EQ(pack.open(write(c.bytes)), c.opens);
  if (c.good_entry) {
    EXPECT_EQ(text_of(pack, c.good_entry), "GOOD");
  }
  if (c.bad_entry) {
    EXPECT_EQ(text_of(pack, c.bad_entry), "<missing>");
  }
}

// Worked cases: "count_one_too_many" is a header claiming three entries followed by only the two
// of `good_and`, with the data removed. "index_cut_in_a_name" is the 23-byte index cut to 13
// bytes, four characters into the name. "offset_plus_size_wraps" is an offset and size whose sum
// passes 2^32. "data_cut_short" opens, but "GOOD" is one byte short, so that entry reads as
// missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePack,
    testing::Values(
        HostileCase{"empty_file", "", false, nullptr, nullptr},
        HostileCase{"magic_only", "KAPR", false, nullptr, nullptr},
        HostileCase{"no_entries", header(0), true, nullptr, "good"},
        HostileCase{"count_4G_in_a_tiny_file", header(0xFFFFFFFF) + entry("a", 0, 0), false, nullptr, "a"},
        HostileCase{"count_one_too_many", header(3) + cut(good_and("bad", 0, 0), 4).substr(8), false, nullptr, nullptr},
        HostileCase{"index_cut_in_a_name", cut(header(1) + entry("abcdef", 0, 0), 10), false, nullptr, nullptr},
        HostileCase{"name_length_past_the_end", header(1) + std::string(1, '\xFF') + "abc", false, nullptr, nullptr},
        HostileCase{"offset_past_the_end", good_and("bad", 1000, 4), true, "good", "bad"},
        HostileCase{"size_past_the_end", good_and("bad", 8, 500), true, "good", "bad"},
        HostileCase{"size_4G", good_and("bad", 8, 0xFFFFFFFF), true, "good", "bad"},
        HostileCase{"offset_plus_size_wraps", good_and("bad", 0xFFFFFFF0, 0x20), true, "good", "bad"},
        HostileCase{"data_cut_short", cut(good_and("bad", 0, 0), 1), true, nullptr, "good"}),
    [](const testing::TestParamInfo<HostileCase>& p) { return std::string(p.param.name); });

TEST_F(PackFile, FileShortenedAfterOpenCachesNothing) {
  std::string bytes;
  ASSERT_TRUE(build_resource_pack({{"a", "0123456789"}}, bytes));
  const std::string path = write(bytes);
  ResourcePack pack;
  ASSERT_TRUE(pack.open(path));
  // After three bytes are cut, the entry's read fails and returns nothing. Once the full file is
  // written back, the same entry reads whole, showing that the failure was not kept.
  std::filesystem::resize_file(path, bytes.size() - 3);
  EXPECT_EQ(text_of(pack, "a"), "<missing>");
  ASSERT_TRUE(write_file_atomic(path, bytes));
  EXPECT_EQ(text_of(pack, "a"), "0123456789");  // the failed read left nothing behind
}

TEST_F(PackFile, ToolPacksFilesUnderTheirNames) {
  const std::string tool = std::string(VEXALON_BINARY_DIR) + "/tools/resource-pack/resource-pack";
  ASSERT_TRUE(write_file_atomic(dir_ + "/one.txt", "1"));
  ASSERT_TRUE(write_file_atomic(dir_ + "/two.bin", std::string("\0\x01\x02", 3)));
  // The tool takes the output path first, then the input files, and stores each input under its
  // file name without the directory.
  const std::string cmd = tool + " " + dir_ + "/out.dat " + dir_ + "/one.txt " + dir_ + "/two.bin";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ResourcePack pack;
  ASSERT_TRUE(pack.open(dir_ + "/out.dat"));
  EXPECT_EQ(text_of(pack, "one.txt"), "1");
  EXPECT_EQ(text_of(pack, "two.bin"), std::string("\0\x01\x02", 3));
  // An input that doesn't exist makes the tool exit non-zero, and no output file is left behind.
  // The tool's error text is discarded.
  const std::string missing = tool + " " + dir_ + "/bad.dat " + dir_ + "/absent.png 2>/dev/null";
  EXPECT_NE(std::system(missing.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/bad.dat"));
}

// The pack the build puts beside the executable: the font and every icon, decodable.
TEST(InstalledPack, HoldsTheFontAndTwentyEightIcons) {
  ResourcePack pack;
  ASSERT_TRUE(pack.open(std::string(VEXALON_APP_DIR) + "/resources.dat"));
  size_t size = 0;
  const uint8_t* font = pack.get("JetBrainsMono-Regular.ttf", size);
  ASSERT_NE(font, nullptr);
  EXPECT_GT(size, 100000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(font), 4), std::string("\0\x01\0\0", 4));  // TrueType
  const char* icons[] = {"logo.png",    "logo_big.png", "b_portfolio.png", "b_charts.png",    "b_feed.png",
                         "b_schema.png", "b_prism.png", "b_ai.png",        "b_settings.png",  "b_globe.png",
                         "b_exit.png",  "i_signal.png", "i_wait.png",      "i_cmd.png",       "i_if.png",
                         "i_copy.png",  "i_duplicate.png", "i_lock.png",   "i_del.png",       "i_in.png",
                         "i_out.png",   "i_settings.png", "i_code.png",    "i_var.png",       "i_ob_all.png",
                         "i_ob_bid.png", "i_ob_ask.png", "loading.png"};
  // The font plus the 28 icons listed here.
  EXPECT_EQ(pack.index().size(), 29u);
  for (const char* name : icons) {
    const uint8_t* png = pack.get(name, size);
    ASSERT_NE(png, nullptr) << name;
    int32_t w = 0, h = 0;
    EXPECT_FALSE(decode_rgba(png, size, w, h).empty()) << name;
    // The loading strip is 34 pixels tall and holds at least two frames of 34 pixels side by side.
    // Every other icon is square and at least 64 pixels wide.
    if (std::string(name) == "loading.png") {
      EXPECT_EQ(h, 34);
      EXPECT_EQ(w % 34, 0);
      EXPECT_GE(w / 34, 2);
    } else {
      EXPECT_EQ(w, h) << name;
      EXPECT_GE(w, 64) << name;
    }
  }
}
