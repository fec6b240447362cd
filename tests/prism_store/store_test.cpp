/*
 * Tests PrismStore, a candle cache keyed by symbol and timeframe. PrismSeries::merge sorts a batch
 * into the stored candles, lets the batch win on equal times and keeps the newest 600.
 * queue_update collects single candles, and apply_pending appends only those newer than the last
 * stored time. save writes a 16-byte header, then per series a 40-byte block header and 48-byte
 * candles, through a .tmp file. load checks the header, skips empty-symbol blocks and stops at the
 * first truncated block, keeping the whole blocks before it.
 */
#include "prism/prism_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "shell/platform.h"
#include "temp_dir.h"

namespace {

// Every test candle shares the same other fields, so only the time and close tell candles apart.
Candle candle(int64_t time, double close = 1) { return Candle{time, 1, 2, 0.5, close, 10}; }

std::vector<Candle> candles(std::initializer_list<int64_t> times) {
  std::vector<Candle> out;
  for (int64_t t : times) out.push_back(candle(t));
  return out;
}

// Builds count candles with consecutive times first, first + 1, up to first + count - 1.
std::vector<Candle> run(int64_t first, int64_t count, double close = 1) {
  std::vector<Candle> out;
  for (int64_t i = 0; i < count; ++i) out.push_back(candle(first + i, close));
  return out;
}

std::vector<int64_t> times_of(const std::vector<Candle>& cs) {
  std::vector<int64_t> out;
  for (const Candle& c : cs) out.push_back(c.time);
  return out;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A 16-byte file header: 4-byte magic, 16-bit version, 16 zero bits and a 64-bit saved time.
// Defaults give a header the loader accepts.
std::string header(uint32_t magic = 0x5052534D, uint16_t version = 2) {
  return le(magic) + le(version) + le(uint16_t{0}) + le(int64_t{123});
}

// Builds one block as written. resize both pads the symbol field with NULs and cuts it to 24
// bytes. The count and last time are taken as given rather than derived, so inconsistent blocks
// can be built.
std::string block(const std::string& symbol_field, int16_t tf, uint32_t count, int64_t last,
                  const std::vector<Candle>& cs) {
  std::string out = symbol_field;
  out.resize(24, '\0');
  out += le(tf) + le(uint16_t{0}) + le(count) + le(last);
  for (const Candle& c : cs) out += le(c);
  return out;
}

}  // namespace

TEST(PrismStore, MergeTable) {
  struct Case {
    const char* name;
    std::vector<Candle> stored, batch;
    std::vector<int64_t> want;
  } cases[] = {
      {"into empty", {}, candles({3, 1, 2}), {1, 2, 3}},
      {"overlap", candles({1, 2, 3}), candles({2, 3, 4, 5}), {1, 2, 3, 4, 5}},
      {"gap kept", candles({1, 2}), candles({10, 11}), {1, 2, 10, 11}},
      {"older batch", candles({10, 11}), candles({1, 2}), {1, 2, 10, 11}},
      {"duplicates in batch", {}, candles({5, 5, 4, 4}), {4, 5}},
      {"cap keeps newest", run(1, 500), run(400, 300), [] {
         std::vector<int64_t> w;
         for (int64_t t = 100; t < 700; ++t) w.push_back(t);
         return w;
       }()},
  };
  for (const Case& c : cases) {
    PrismSeries s;
    s.merge(c.stored);
    s.merge(c.batch);
    EXPECT_EQ(times_of(s.candles), c.want) << c.name;
    // last_time follows the newest kept candle, and is 0 for an empty series.
    EXPECT_EQ(s.last_time, c.want.empty() ? 0 : c.want.back()) << c.name;
  }
}

TEST(PrismStore, MergeEqualTimesKeepsTheBatchCandle) {
  PrismSeries s;
  s.merge({candle(1, 10), candle(2, 10)});
  // On an equal time the incoming candle replaces the stored one, so the close becomes 20.
  s.merge({candle(2, 20)});
  ASSERT_EQ(s.candles.size(), 2u);
  EXPECT_EQ(s.candles[1].close, 20);
  // Within one batch the later of two equal times wins.
  s.merge({candle(3, 30), candle(3, 31)});
  EXPECT_EQ(s.candles.back().close, 31);
}

TEST(PrismStore, MergeSevenHundredIntoEmptyKeepsNewestSixHundred) {
  PrismStore store;
  // Times 1000..1699 are 700 candles. The cap keeps 1100..1699.
  store.merge("BTCUSDT", 5, run(1000, 700));
  auto all = store.get_candles("BTCUSDT", 5, 1000);
  ASSERT_EQ(all.size(), 600u);
  EXPECT_EQ(all.front().time, 1100);
  EXPECT_EQ(store.last_time("BTCUSDT", 5), 1699);
  // An empty batch changes neither the candles nor the count.
  store.merge("BTCUSDT", 5, {});  // nothing
  EXPECT_EQ(store.get_candles("BTCUSDT", 5, 1000).size(), 600u);
}

TEST(PrismStore, ApplyPendingTable) {
  struct Case {
    const char* name;
    std::vector<Candle> stored;
    std::vector<int64_t> queued;
    std::vector<int64_t> want;
  } cases[] = {
      {"same time as last dropped", candles({1, 2}), {2}, {1, 2}},
      {"older dropped", candles({5, 6}), {3}, {5, 6}},
      {"newer appended over a gap", candles({1, 2}), {9}, {1, 2, 9}},
      {"queue order matters", {}, {4, 3, 5}, {4, 5}},
      {"creates the series", {}, {7}, {7}},
  };
  for (const Case& c : cases) {
    PrismStore store;
    store.merge("ETHUSDT", 15, c.stored);
    for (int64_t t : c.queued) store.queue_update("ETHUSDT", 15, candle(t, 99));
    store.apply_pending();
    EXPECT_EQ(times_of(store.get_candles("ETHUSDT", 15, 1000)), c.want) << c.name;
    EXPECT_EQ(store.last_time("ETHUSDT", 15), c.want.back()) << c.name;
  }
  // An update never replaces a stored candle; the cap applies to updates too.
  PrismStore store;
  // Trace: stored 1..600. The update at 600 is dropped, not applied, so index 598 (time 600) keeps
  // close 1. The update at 601 is appended and the cap removes time 1.
  store.merge("X", 1, run(1, 600, 1));
  store.queue_update("X", 1, candle(600, 7));
  store.queue_update("X", 1, candle(601, 7));
  store.apply_pending();
  auto all = store.get_candles("X", 1, 1000);
  ASSERT_EQ(all.size(), 600u);
  EXPECT_EQ(all.front().time, 2);
  EXPECT_EQ(all[598].close, 1);
  EXPECT_EQ(all.back().time, 601);
}

TEST(PrismStore, QueriesOnShortAndAbsentSeries) {
  PrismStore store;
  store.merge("BTCUSDT", 60, run(1, 120));
  EXPECT_EQ(store.get_candles("BTCUSDT", 60, 300).size(), 120u);
  auto newest = store.get_candles("BTCUSDT", 60, 3);
  EXPECT_EQ(times_of(newest), (std::vector<int64_t>{118, 119, 120}));
  // Zero or negative counts return nothing rather than failing.
  EXPECT_TRUE(store.get_candles("BTCUSDT", 60, 0).empty());
  EXPECT_TRUE(store.get_candles("BTCUSDT", 60, -5).empty());
  EXPECT_TRUE(store.get_candles("BTCUSDT", 5, 300).empty());
  EXPECT_EQ(store.last_time("NOPE", 60), 0);
  // 120 candles are not enough for has_history, while 300 after the next merge are.
  EXPECT_FALSE(store.has_history("BTCUSDT", 60));
  store.merge("BTCUSDT", 60, run(1000, 180));
  EXPECT_TRUE(store.has_history("BTCUSDT", 60));
  store.merge("ETHUSDT", 1, run(1, 1));
  store.merge("ETHUSDT", 5, run(1, 1));
  // symbols lists each symbol once across its timeframes. The order is not fixed, so it is sorted
  // before comparing.
  auto symbols = store.symbols();
  std::sort(symbols.begin(), symbols.end());
  EXPECT_EQ(symbols, (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
}

TEST(PrismStore, SavesExactBytes) {
  TempDir dir;
  PrismStore store;
  const Candle a{1800000, 1.5, 2.5, 1.0, 2.0, 100.25};
  const Candle b{2100000, 2.0, 3.0, 1.75, 2.75, 7.0};
  // Merged out of order. Saving writes them sorted, a then b, with b's time as the last time.
  store.merge("BTCUSDT", 5, {b, a});
  ASSERT_TRUE(store.save(dir.file("prism.bin")));
  const std::string bytes = dir.read("prism.bin");
  ASSERT_EQ(bytes.size(), 16u + 40 + 2 * 48);
  // The first 8 bytes are the magic followed by version 2 and two zero bytes.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x4D\x53\x52\x50\x02\x00\x00\x00", 8));
  int64_t saved_at = 0;
  std::memcpy(&saved_at, bytes.data() + 8, 8);
  // The saved-at field at offset 8 is the save time in Unix milliseconds.
  EXPECT_GT(saved_at, 1700000000000);  // the system clock's Unix ms
  const std::string want_block = std::string("BTCUSDT") + std::string(17, '\0') + le(int16_t{5}) +
                                 le(uint16_t{0}) + le(uint32_t{2}) + le(int64_t{2100000}) + le(a) + le(b);
  EXPECT_EQ(bytes.substr(16), want_block);
  EXPECT_FALSE(file_exists(dir.file("prism.bin.tmp")));
}

TEST(PrismStore, RoundTripAndSymbolLengths) {
  TempDir dir;
  PrismStore store;
  const std::string long_symbol = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // 26 characters
  store.merge("BTCUSDT", 1, run(60000, 3));
  store.merge("ETHUSDT", 1440, run(86400000, 2));
  // A 26-character symbol is stored as its first 23 characters plus a NUL, so after loading only
  // that 23-character prefix finds it.
  store.merge(long_symbol, 15, run(5, 1));
  // An empty batch creates no series, so nothing is saved for "EMPTY".
  store.merge("EMPTY", 30, {});  // creates nothing
  ASSERT_TRUE(store.save(dir.file("prism.bin")));

  PrismStore loaded;
  ASSERT_TRUE(loaded.load(dir.file("prism.bin")));
  EXPECT_EQ(loaded.get_candles("BTCUSDT", 1, 10).size(), 3u);
  EXPECT_EQ(loaded.last_time("ETHUSDT", 1440), 86400001);
  EXPECT_EQ(loaded.get_candles(long_symbol.substr(0, 23), 15, 10).size(), 1u);
  EXPECT_TRUE(loaded.get_candles(long_symbol, 15, 10).empty());

  // A 24-character field without a NUL is read whole.
  const std::string sym24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
  write_bytes(dir.file("p24.bin"), header() + block(sym24, 5, 1, 42, {candle(42)}));
  PrismStore p24;
  EXPECT_TRUE(p24.load(dir.file("p24.bin")));
  EXPECT_EQ(p24.last_time(sym24, 5), 42);
}

TEST(PrismStore, LoadRefusesBadFiles) {
  TempDir dir;
  const std::vector<Candle> two = candles({100, 200});
  struct Case {
    const char* name;
    std::string bytes;
    bool want;
    const char* message;  // expected on stderr, "" for none
  } cases[] = {
      {"shorter than a header", header().substr(0, 15), false, ""},
      {"header only", header(), false, ""},
      {"55 bytes", header() + std::string(39, '\0'), false, ""},
      {"version 1", header(0x5052534D, 1) + block("BTCUSDT", 5, 2, 200, two), false,
       "[PrismStore] Incompatible file (version 1, need 2) \xE2\x80\x94 will rebuild from REST\n"},
      {"wrong magic", header(0x12345678, 2) + block("BTCUSDT", 5, 2, 200, two), false,
       "[PrismStore] Incompatible file (version 2, need 2) \xE2\x80\x94 will rebuild from REST\n"},
      {"only an empty-symbol block", header() + block("", 5, 2, 200, two), false, ""},
      {"block header alone, count 0", header() + block("BTCUSDT", 5, 0, 0, {}), true, ""},
      {"count past the end", header() + block("SOLUSDT", 5, 0xFFFFFFFFu, 200, two), false,
       "[PrismStore] Truncated block for SOLUSDT \xE2\x80\x94 stopping\n"},
  };
  for (const Case& c : cases) {
    write_bytes(dir.file("prism.bin"), c.bytes);
    PrismStore store;
    testing::internal::CaptureStderr();
    EXPECT_EQ(store.load(dir.file("prism.bin")), c.want) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
  }
  PrismStore store;
  testing::internal::CaptureStderr();
  // A missing file is a plain false with nothing logged, unlike an unreadable one.
  EXPECT_FALSE(store.load(dir.file("missing.bin")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PrismStore, TruncatedLastBlockKeepsEarlierBlocks) {
  TempDir dir;
  std::string bytes = header() + block("BTCUSDT", 5, 2, 200, candles({100, 200})) +
                      block("ETHUSDT", 5, 3, 300, candles({100, 200, 300}));
  // Cutting 10 bytes damages only the last block. The first block still loads, so load returns
  // true.
  bytes.resize(bytes.size() - 10);
  write_bytes(dir.file("prism.bin"), bytes);
  PrismStore store;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(store.load(dir.file("prism.bin")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[PrismStore] Truncated block for ETHUSDT \xE2\x80\x94 stopping\n");
  EXPECT_EQ(store.get_candles("BTCUSDT", 5, 10).size(), 2u);
  EXPECT_TRUE(store.get_candles("ETHUSDT", 5, 10).empty());
}

TEST(PrismStore, LoadNormalisesTimeframesAndKeepsBlocksAsStored) {
  TempDir dir;
  std::vector<Candle> many = run(1, 650);
  // A timeframe of 7 is filed under 5. An empty-symbol block is passed over. A later block for the
  // same key replaces the earlier one, and candles stay in stored order.
  std::string bytes = header() + block("BTCUSDT", 7, 1, 77, {candle(77)}) +   // filed as 5
                      block("", 5, 2, 0, candles({1, 2})) +                    // skipped, passed over
                      block("ETHUSDT", 60, 2, 9, candles({9, 3})) +           // unsorted, kept so
                      block("ETHUSDT", 60, 1, 500, {candle(500)}) +           // overwrites the first
                      block("SOLUSDT", 1, 650, 650, many);
  write_bytes(dir.file("prism.bin"), bytes);
  PrismStore store;
  ASSERT_TRUE(store.load(dir.file("prism.bin")));
  EXPECT_EQ(store.last_time("BTCUSDT", 5), 77);
  EXPECT_EQ(store.last_time("BTCUSDT", 7), 0);
  EXPECT_EQ(times_of(store.get_candles("ETHUSDT", 60, 10)), (std::vector<int64_t>{500}));
  EXPECT_EQ(store.get_candles("SOLUSDT", 1, 1000).size(), 650u);  // not trimmed by loading
  store.queue_update("SOLUSDT", 1, candle(651));
  // Loading does not apply the 600 cap. The next apply_pending appends 651 and trims the series to
  // 600.
  store.apply_pending();
  EXPECT_EQ(store.get_candles("SOLUSDT", 1, 1000).size(), 600u);
}

TEST(PrismStore, EmptyStoreAndVersionUpgrade) {
  TempDir dir;
  PrismStore empty;
  ASSERT_TRUE(empty.save(dir.file("prism.bin")));
  EXPECT_EQ(dir.read("prism.bin").size(), 16u);
  // A file of just the 16-byte header loads as false, because it has no blocks.
  EXPECT_FALSE(PrismStore().load(dir.file("prism.bin")));

  write_bytes(dir.file("old.bin"), header(0x5052534D, 1) + block("BTCUSDT", 5, 1, 1, {candle(1)}));
  PrismStore store;
  testing::internal::CaptureStderr();
  // The version 1 file is refused, but the next save overwrites it in version 2 format, with the
  // version at bytes 4–5.
  EXPECT_FALSE(store.load(dir.file("old.bin")));
  testing::internal::GetCapturedStderr();
  store.merge("BTCUSDT", 5, {candle(2)});
  ASSERT_TRUE(store.save(dir.file("old.bin")));
  EXPECT_EQ(dir.read("old.bin").substr(4, 2), std::string("\x02\x00", 2));
}

TEST(PrismStore, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  PrismStore store;
  store.merge("BTCUSDT", 5, run(1, 10));
  ASSERT_TRUE(store.save(dir.file("prism.bin")));
  const std::string before = dir.read("prism.bin");
  store.merge("BTCUSDT", 5, run(100, 10));

  testing::internal::CaptureStderr();
  // The second argument sends the write to /dev/full, where writes fail. Exactly one "[PrismStore]
  // " line is logged and the existing file is unchanged.
  EXPECT_FALSE(store.save(dir.file("prism.bin"), "/dev/full"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[PrismStore] ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(dir.read("prism.bin"), before);

  // A folder that does not exist: the temporary file can't be created.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(store.save(dir.file("no/such/prism.bin")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[PrismStore] Cannot open " + dir.file("no/such/prism.bin.tmp") + " for writing\n");
}

// A move that fails after the temporary file was written says so, instead of "Cannot open".
TEST(PrismStore, FailedMoveSaysWhatFailed) {
  TempDir dir;
  // A folder at the target path cannot be replaced by the rename, even though the .tmp file is
  // written.
  std::filesystem::create_directories(dir.file("prism.bin/inside"));  // the target can't be replaced
  PrismStore store;
  store.merge("BTCUSDT", 5, run(1, 10));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(store.save(dir.file("prism.bin")));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[PrismStore] Moving " + dir.file("prism.bin.tmp") + " over " + dir.file("prism.bin") +
                          " failed (",
                      0),
            0u)
      << err;
  // After the move fails, the .tmp file is removed.
  EXPECT_FALSE(std::filesystem::exists(dir.file("prism.bin.tmp")));
}

// A file that exists but can't be read is not "no file": it is moved aside and reported, and
// the next save writes a new one beside it.
TEST(PrismStore, UnreadableFileIsKeptAside) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("prism.bin/inside"));
  PrismStore store;
  testing::internal::CaptureStderr();
  // A folder at the path makes load report "Cannot read" with the system reason and rename it with
  // a ".bad-" suffix.
  EXPECT_FALSE(store.load(dir.file("prism.bin")));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[PrismStore] Cannot read " + dir.file("prism.bin") + " (Is a directory); kept as " +
                          dir.file("prism.bin.bad-"),
                      0),
            0u)
      << err;
  store.merge("BTCUSDT", 5, run(1, 10));
  EXPECT_TRUE(store.save(dir.file("prism.bin")));
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("prism.bin.bad-", 0) == 0 && std::filesystem::exists(e.path() / "inside"))
      ++kept;
  EXPECT_EQ(kept, 1);
}

TEST(PrismStore, EveryTruncationLoadsTheWholeBlocksBeforeTheCut) {
  TempDir dir;
  const std::string first = block("BTCUSDT", 5, 2, 200, candles({100, 200}));
  const std::string second = block("ETHUSDT", 15, 3, 300, candles({100, 200, 300}));
  const std::string full = header() + first + second;
  for (size_t len = 0; len <= full.size(); ++len) {
    write_bytes(dir.file("prism.bin"), full.substr(0, len));
    PrismStore store;
    testing::internal::CaptureStderr();
    const bool loaded = store.load(dir.file("prism.bin"));
    testing::internal::GetCapturedStderr();
    // The first block ends at 16 + 40 + 2 × 48 = 152 bytes. load returns true only from that
    // length on, and the second block appears only at the full length.
    const bool has_first = len >= 16 + first.size();
    const bool has_second = len == full.size();
    EXPECT_EQ(loaded, has_first) << len;
    EXPECT_EQ(store.get_candles("BTCUSDT", 5, 10).size(), has_first ? 2u : 0u) << len;
    EXPECT_EQ(store.get_candles("ETHUSDT", 15, 10).size(), has_second ? 3u : 0u) << len;
  }
}

// Files of several hundred kilobytes are read in pieces: candles and block headers that straddle
// two reads, and a symbol-less block longer than one read, still load exactly as stored.
TEST(PrismStore, LargeFileLoadsEveryCandleAcrossReads) {
  TempDir dir;
  // 7001 candles make a block of 40 + 7001 × 48 = 336,088 bytes, so a cut at 300,000 bytes into it
  // loads nothing.
  const std::vector<Candle> big = run(1, 7001, 3.25);      // ~330 KB, not a multiple of any read
  const std::vector<Candle> skipped = run(1, 9000);        // passed over without being read
  const std::vector<Candle> odd = run(50, 1237, 7.5);
  const std::string bytes = header() + block("AAAUSDT", 5, 7001, 7001, big) + block("", 5, 9000, 0, skipped) +
                            block("BBBUSDT", 60, 1237, 1286, odd) + block("CCCUSDT", 1, 2, 2, candles({1, 2}));
  struct Case {
    const char* name;
    size_t length;
    std::vector<std::pair<std::string, const std::vector<Candle>*>> want;
  };
  const std::vector<Candle> last = candles({1, 2});
  const Case cases[] = {
      {"whole file", bytes.size(), {{"AAAUSDT", &big}, {"BBBUSDT", &odd}, {"CCCUSDT", &last}}},
      {"cut inside the large block", 16 + 40 + 300000, {}},
      {"cut inside the block after the skipped one", bytes.size() - 40 - 2 * 48 - 1000, {{"AAAUSDT", &big}}},
  };
  for (const Case& c : cases) {
    write_bytes(dir.file("prism.bin"), bytes.substr(0, c.length));
    PrismStore store;
    testing::internal::CaptureStderr();
    EXPECT_EQ(store.load(dir.file("prism.bin")), !c.want.empty()) << c.name;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.symbols().size(), c.want.size()) << c.name;
    for (const auto& [symbol, candles_want] : c.want) {
      // Each symbol is looked up under the timeframe its block was written with.
      const PrismSeries* s = store.find(symbol, symbol == "AAAUSDT" ? 5 : symbol == "BBBUSDT" ? 60 : 1);
      ASSERT_TRUE(s) << c.name << " " << symbol;
      ASSERT_EQ(s->candles.size(), candles_want->size()) << c.name << " " << symbol;
      // A byte comparison checks that every field of every candle survives the split reads
      // exactly.
      EXPECT_EQ(0, std::memcmp(s->candles.data(), candles_want->data(), candles_want->size() * sizeof(Candle)))
          << c.name << " " << symbol;
    }
  }
}
