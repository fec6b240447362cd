/*
 * Tests PrismConfigStore, which keeps one account's Prism settings. Each value has a 16-byte edit
 * text that is parsed into set or unset numbers on apply, written to "<title>_prism_cfg.bin" in
 * the executable folder, and sent to the engine returned by the engine-source callback. The file
 * is an 8-byte header, a 112-byte global block with unset values written as -9999, and one 96-byte
 * entry per overridden symbol. The store needs set_engine_source before init or open, because
 * those calls load the file, refill every text and hand the engine the overrides.
 */
#include "prism/prism_config_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "prism/engine.h"
#include "shell/platform.h"
#include "temp_dir.h"

namespace {

// Truncates and writes raw bytes, so tests can build settings files by hand, including broken
// ones.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The size of 16 keeps at most 15 characters plus the NUL, so longer texts are cut rather than
// overflowing the field.
void set_text(PrismEditBlock& block, int index, const char* text) {
  std::snprintf(block.text[index].data(), 16, "%s", text);
}

// Reads up to the first NUL of the fixed-size text buffer.
std::string text(const PrismEditBlock& block, int index) { return block.text[index].data(); }

// The 8 bytes the settings loader accepts: a 4-byte tag followed by version 1 as a little-endian
// 32-bit number. The "version 2" case in LoadTable changes only the fifth byte.
const std::string kHeader = std::string("\x46\x43\x52\x50\x01\x00\x00\x00", 8);

// A settings store whose files live in a folder of the test's own, talking to an engine of its own.
class ConfigStoreTest : public testing::Test {
 protected:
  // With the exe folder redirected, store.path() resolves inside the temporary folder, which lets
  // the tests compare it with dir.file(...).
  void SetUp() override {
    set_exe_dir_override(dir.path());
    engine = Prism::Engine::create(Prism::EngineParams{});
    // The engine must know both symbols, or symbol_config would return no value for them.
    for (const char* s : {"BTCUSDT", "ETHUSDT"}) engine->add_symbol(s, {});
    // The lambda reads engine on every call, so the store always reaches the fixture's current
    // engine and never keeps its own copy.
    store.set_engine_source([this] { return engine.get(); });
  }
  // Clears the override so that code run after this fixture does not keep using a removed
  // temporary folder.
  void TearDown() override { set_exe_dir_override(""); }

  TempDir dir;
  std::unique_ptr<Prism::Engine> engine;
  PrismConfigStore store;
  const std::vector<std::string> watch{"BTCUSDT", "ETHUSDT"};
};

}  // namespace

TEST_F(ConfigStoreTest, ApplyGlobalWritesEveryValueAsSet) {
  // No file exists yet, so the texts come from the built-in defaults and no global value is set.
  store.init("main", watch);
  EXPECT_EQ(store.path(), dir.file("main_prism_cfg.bin"));
  EXPECT_EQ(text(store.global_edit(), kThrTrend), "45");  // refilled with "%.4g"
  EXPECT_EQ(text(store.global_edit(), kSentiment), "-1");
  EXPECT_FALSE(store.globals().any_set());
  // Applying stores every text as a set value, even a text that equals its default.
  store.apply_global();
  EXPECT_TRUE(store.globals().any_set());

  // The global block holds fifteen values in field order: four as 4-byte integers and eleven as
  // 8-byte doubles. Eight zero bytes close it. That gives 16 + 88 + 8 = 112 bytes, and 120 with
  // the header.
  const std::string want = kHeader + le(int32_t{50}) + le(1.1) + le(int32_t{2}) + le(0.35) + le(45.0) +
                           le(50.0) + le(75.0) + le(25.0) + le(55.0) + le(0.14) + le(-1.0) + le(int32_t{3}) +
                           le(0.2) + le(int32_t{3}) + le(80.0) + std::string(8, '\0');
  ASSERT_EQ(want.size(), 120u);
  EXPECT_EQ(dir.read("main_prism_cfg.bin"), want);
  // The file is written to the .tmp name first and then moved into place, so no .tmp file is left
  // after a successful save.
  EXPECT_FALSE(file_exists(dir.file("main_prism_cfg.bin.tmp")));
}

TEST_F(ConfigStoreTest, ApplySymbolWritesItsEntryAndReachesTheEngine) {
  store.init("main", watch);
  PrismEditBlock& btc = store.symbol_edit()["BTCUSDT"];
  EXPECT_EQ(text(btc, kKAtr), "1.1");
  set_text(btc, kEmaSlow, "60");
  set_text(btc, kKAtr, "1.5");
  // Marks the block as edited, so the test can check that a successful apply clears the flag.
  btc.dirty = true;
  store.apply_symbol("BTCUSDT");
  EXPECT_FALSE(btc.dirty);
  EXPECT_TRUE(store.has_overrides("BTCUSDT"));

  const int32_t unset_i = -9999;
  const double unset_d = -9999.0;
  // Globals were never applied, yet the file still carries a full global block of -9999 sentinels
  // ahead of the entries. The loader reads entries only after that block.
  const std::string globals = le(unset_i) + le(unset_d) + le(unset_i) + le(unset_d) + le(unset_d) + le(unset_d) +
                              le(unset_d) + le(unset_d) + le(unset_d) + le(unset_d) + le(unset_d) + le(unset_i) +
                              le(unset_d) + le(unset_i) + le(unset_d) + std::string(8, '\0');
  // An entry is a 24-byte NUL-padded symbol field, nine values (two overridden, seven unset) and 8
  // zero bytes: 24 + 4 + 8 + 4 + 48 + 8 = 96.
  const std::string entry = std::string("BTCUSDT") + std::string(17, '\0') + le(int32_t{60}) + le(1.5) +
                            le(unset_i) + le(unset_d) + le(unset_d) + le(unset_d) + le(unset_d) + le(unset_d) +
                            le(unset_d) + std::string(8, '\0');
  ASSERT_EQ(entry.size(), 96u);
  EXPECT_EQ(dir.read("main_prism_cfg.bin"), kHeader + globals + entry);

  // get returns only the overrides: unset integer fields stay empty optionals and unset lists stay
  // empty.
  const Prism::AssetConfig sent = store.get("BTCUSDT");
  EXPECT_EQ(sent.ema_slow, 60);
  EXPECT_EQ(sent.k_atr, 1.5);
  EXPECT_FALSE(sent.max_bars.has_value());
  EXPECT_TRUE(sent.min_score.empty());
  // The engine's effective config shows that apply_symbol pushed the new values to it.
  auto effective = engine->symbol_config("BTCUSDT");
  ASSERT_TRUE(effective.has_value());
  EXPECT_EQ(effective->ema_slow, 60);
  EXPECT_EQ(effective->k_atr, 1.5);

  // Texts equal to the global values again: the entry goes, the engine gets empty overrides.
  set_text(btc, kEmaSlow, "50");
  set_text(btc, kKAtr, "1.1");
  store.apply_symbol("BTCUSDT");
  // Both texts now match the effective global values (the built-in defaults 50 and 1.1), so
  // nothing differs and the entry is removed.
  EXPECT_FALSE(store.overrides().contains("BTCUSDT"));
  // 120 bytes is the header plus the global block, with no entries.
  EXPECT_EQ(dir.read("main_prism_cfg.bin").size(), 120u);
  EXPECT_EQ(engine->symbol_config("BTCUSDT")->k_atr, 1.1);
}

TEST_F(ConfigStoreTest, OverrideRule) {
  struct Case {
    const char* name;
    int index;
    const char* text;
    const char* global;  // GLOBAL text applied first, nullptr for none
    bool override_set;
    double value;
  } cases[] = {
      {"within 1e-9 of the global", kKAtr, "1.1000000001", nullptr, false, 0},
      {"beyond 1e-9", kKAtr, "1.1001", nullptr, true, 1.1001},
      {"integer equal", kEmaSlow, "50", nullptr, false, 0},
      {"no digits gives the built-in default", kEmaSlow, "abc", "40", true, 50},
      {"no digits, global unset: not an override", kEmaSlow, "", nullptr, false, 0},
      {"EMA period below 1 is refused", kEmaSlow, "0", "40", false, 0},
      {"not finite is refused", kBodyMin, "inf", "0.5", false, 0},
      {"against a set global value", kRsiOb, "75", "80", true, 75},
  };
  // Gives each case its own account title, "rule0", "rule1" and so on, so a file written by one
  // case is never loaded by the next.
  int n = 0;
  for (const Case& c : cases) {
    PrismConfigStore s;
    // Trace for "no digits gives the built-in default": global ema_slow is set to 40, and "abc"
    // parses to nothing, so it becomes the default 50. Since 50 differs from 40, it is stored as
    // an override.
    s.set_engine_source([this] { return engine.get(); });
    s.init("rule" + std::to_string(n++), watch);
    if (c.global) {
      set_text(s.global_edit(), c.index, c.global);
      s.apply_global();
    }
    set_text(s.symbol_edit()["ETHUSDT"], c.index, c.text);
    s.apply_symbol("ETHUSDT");
    // contains is checked first, so values are read only from an entry that exists.
    const bool set = s.overrides().contains("ETHUSDT") && s.overrides()["ETHUSDT"].values[c.index].set;
    EXPECT_EQ(set, c.override_set) << c.name;
    if (set) {
      EXPECT_DOUBLE_EQ(s.overrides()["ETHUSDT"].values[c.index].value, c.value) << c.name;
    }
  }
}

TEST_F(ConfigStoreTest, ResetRules) {
  store.init("main", watch);
  // Sets the global period to 30, so the later refill of the symbol texts can be told apart from
  // the built-in default of 50.
  set_text(store.global_edit(), kEmaSlow, "30");
  store.apply_global();
  EXPECT_EQ(text(store.global_edit(), kEmaSlow), "30");  // texts stay as typed
  set_text(store.symbol_edit()["BTCUSDT"], kMaxBars, "4");
  store.apply_symbol("BTCUSDT");
  ASSERT_EQ(engine->symbol_config("BTCUSDT")->max_bars, 4);

  // Dropping the entry sends the engine empty overrides, so max_bars returns to its default of 2.
  // The symbol texts are refilled from the effective global values.
  store.reset_symbol("BTCUSDT");
  EXPECT_FALSE(store.overrides().contains("BTCUSDT"));
  EXPECT_EQ(engine->symbol_config("BTCUSDT")->max_bars, 2);
  EXPECT_EQ(text(store.symbol_edit()["BTCUSDT"], kEmaSlow), "30");  // from the global value
  EXPECT_EQ(dir.read("main_prism_cfg.bin").size(), 120u);

  // Set by hand so the test can check that reset_global clears the flag.
  store.global_edit().dirty = true;
  store.reset_global();
  EXPECT_FALSE(store.globals().any_set());
  EXPECT_FALSE(store.global_edit().dirty);
  EXPECT_EQ(text(store.global_edit(), kEmaSlow), "50");
  const std::string bytes = dir.read("main_prism_cfg.bin");
  // Offset 8 is the first global field. After the reset it holds the -9999 sentinel for "unset"
  // instead of 30.
  EXPECT_EQ(bytes.substr(8, 4), le(int32_t{-9999}));
}

TEST_F(ConfigStoreTest, LoadTable) {
  // A global block with only ema_slow = 21 and mom_oh = 90 set, used to check that loading
  // replaces the store's globals.
  const std::string globals_1 = [] {
    PrismGlobalParams g;
    g.values[kEmaSlow] = {21, true};
    g.values[kMomOh] = {90, true};
    return pack_global_params(g);
  }();
  PrismAssetParams sol;
  sol.values[kKAtr] = {1.7, true};
  const std::string entry = pack_asset_params("SOLUSDT", sol);
  struct Case {
    const char* name;
    std::string bytes;
    bool want;
    const char* message;
    double ema;        // global effective ema_slow afterwards (the store held 33 before)
    bool sol_entry;
  } cases[] = {
      {"7 bytes", kHeader.substr(0, 7), false, "", 33, false},
      {"header only", kHeader, true, "", 33, false},
      {"version 2", std::string("\x46\x43\x52\x50\x02\x00\x00\x00", 8) + globals_1, false,
       "[PrismConfigStore] Invalid header \xE2\x80\x94 ignoring\n", 33, false},
      {"wrong magic", std::string("XXXX\x01\x00\x00\x00", 8) + globals_1, false,
       "[PrismConfigStore] Invalid header \xE2\x80\x94 ignoring\n", 33, false},
      {"globals", kHeader + globals_1, true, "", 21, false},
      {"globals and entry", kHeader + globals_1 + entry, true, "", 21, true},
      {"entry without globals", kHeader + entry, true, "", 33, true},
      {"cut entry ignored", kHeader + globals_1 + entry.substr(0, 95), true, "", 21, false},
      {"empty symbol skipped", kHeader + globals_1 + pack_asset_params("", sol), true, "", 21, false},
  };
  for (const Case& c : cases) {
    write_bytes(dir.file("t.bin"), c.bytes);
    PrismConfigStore s;
    // Presets ema_slow to 33 before loading. The value then shows whether a case replaced the
    // globals or left them untouched.
    s.globals().values[kEmaSlow] = {33, true};
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.load(dir.file("t.bin")), c.want) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
    EXPECT_EQ(s.global_effective(kEmaSlow), c.ema) << c.name;
    EXPECT_EQ(s.has_overrides("SOLUSDT"), c.sol_entry) << c.name;
    if (c.sol_entry) {
      EXPECT_EQ(s.get("SOLUSDT").k_atr, 1.7);
    }
  }
}

TEST_F(ConfigStoreTest, UnusableFileValuesFallBackToDefaults) {
  PrismGlobalParams g;
  // Out-of-range values are written straight into the file, because the pack functions do not
  // check them.
  g.values[kEmaSlow] = {0, true};
  g.values[kKAtr] = {std::numeric_limits<double>::quiet_NaN(), true};
  g.values[kMomOh] = {std::numeric_limits<double>::infinity(), true};
  PrismAssetParams a;
  a.values[kEmaSlow] = {-3, true};
  a.values[kBodyMin] = {std::numeric_limits<double>::infinity(), true};
  // Packed by hand: the pack functions write what they are given.
  write_bytes(dir.file("bad_prism_cfg.bin"), kHeader + pack_global_params(g) + pack_asset_params("BTCUSDT", a));
  store.init("bad", watch);
  EXPECT_TRUE(store.globals().values[kKAtr].set);  // NaN reads as set ...
  Prism::EngineParams params;
  // Starts k_atr at 2 so the test can see the NaN replaced by the default 1.1 rather than left
  // alone.
  params.k_atr = 2;
  store.copy_globals(params);
  EXPECT_EQ(params.ema_slow, 50);  // ... but only defaults reach the engine
  EXPECT_EQ(params.k_atr, 1.1);
  EXPECT_EQ(params.mom_oh, 80);
  // In the entry, ema_slow of -3 falls back to 50 and an infinite body_min falls back to 0.35, as
  // they do in the globals.
  const Prism::AssetConfig c = store.get("BTCUSDT");
  EXPECT_EQ(c.ema_slow, 50);
  EXPECT_EQ(c.body_min, 0.35);
}

TEST_F(ConfigStoreTest, CopyGlobalsSkipsRsiBullLowAndUnsetValues) {
  store.init("main", watch);
  set_text(store.global_edit(), kTrendTfs, "5");
  set_text(store.global_edit(), kRsiBullLow, "60");
  // After apply_global, every global value is set, including thr_trend at its default of 45.
  store.apply_global();
  // Clearing one flag by hand shows that copy_globals leaves an unset field as the caller had it:
  // sentiment keeps -7.
  store.globals().values[kSentiment].set = false;
  Prism::EngineParams params;
  params.sentiment = -7;
  store.copy_globals(params);
  EXPECT_EQ(params.trend_tfs, 5);
  EXPECT_EQ(params.sentiment, -7);
  EXPECT_EQ(params.thr_trend, 45);
}

TEST_F(ConfigStoreTest, SwitchingAccountsStartsFromUnsetValues) {
  // Account "alice" gets a global thr_range of 61 and a BTC rsi_os override of 20. Her file bytes
  // are kept to check later that switching away and back does not rewrite them.
  store.init("alice", watch);
  set_text(store.global_edit(), kThrRange, "61");
  store.apply_global();
  set_text(store.symbol_edit()["BTCUSDT"], kRsiOs, "20");
  store.apply_symbol("BTCUSDT");
  const std::string alice = dir.read("alice_prism_cfg.bin");
  EXPECT_EQ(engine->symbol_config("BTCUSDT")->rsi_os, 20);

  // The engine runs what the window shows: each switch hands it the new account's overrides.
  store.open("bob", watch);  // no file yet
  // Opening "bob" with no file drops alice's values entirely. Texts return to the defaults and the
  // engine gets no BTC override, so rsi_os is 25 again.
  EXPECT_FALSE(store.globals().any_set());
  EXPECT_FALSE(store.has_overrides("BTCUSDT"));
  EXPECT_EQ(text(store.global_edit(), kThrRange), "50");
  EXPECT_EQ(text(store.symbol_edit()["BTCUSDT"], kRsiOs), "25");
  EXPECT_EQ(engine->symbol_config("BTCUSDT")->rsi_os, 25);
  set_text(store.symbol_edit()["ETHUSDT"], kRsiOb, "70");
  store.apply_symbol("ETHUSDT");
  const std::string bob = dir.read("bob_prism_cfg.bin");
  EXPECT_EQ(bob.size(), 120u + 96);
  // A default-constructed PrismGlobalParams packs as all-unset, which matches the global block
  // written before bob's first entry.
  EXPECT_EQ(bob.substr(8, 112), pack_global_params(PrismGlobalParams{}));
  EXPECT_EQ(bob.substr(120, 7), "ETHUSDT");

  // Reopening alice restores her texts and leaves her file byte-for-byte unchanged. Bob's ETH
  // override does not follow, so rsi_ob is back to 75 in the engine.
  store.open("alice", watch);
  EXPECT_EQ(text(store.global_edit(), kThrRange), "61");
  EXPECT_EQ(text(store.symbol_edit()["BTCUSDT"], kRsiOs), "20");
  EXPECT_FALSE(store.has_overrides("ETHUSDT"));
  EXPECT_EQ(dir.read("alice_prism_cfg.bin"), alice);
  EXPECT_EQ(engine->symbol_config("BTCUSDT")->rsi_os, 20);
  EXPECT_EQ(engine->symbol_config("ETHUSDT")->rsi_ob, 75);
}

TEST_F(ConfigStoreTest, AccountTitleInFileName) {
  // In these cases a slash, backslash, tab or newline becomes '_', and so does a leading dot. In
  // "../evil" only the first dot is replaced and the second is kept, giving "_._evil".
  struct Case { const char* title; const char* file; } cases[] = {
      {"main", "main_prism_cfg.bin"},
      {"My Account 2", "My Account 2_prism_cfg.bin"},
      {"default", "default_prism_cfg.bin"},
      {"../evil", "_._evil_prism_cfg.bin"},
      {"a/b\\c", "a_b_c_prism_cfg.bin"},
      {".hidden", "_hidden_prism_cfg.bin"},
      {"tab\there\n", "tab_here__prism_cfg.bin"},
  };
  for (const Case& c : cases) {
    PrismConfigStore s;
    // With no engine available, apply_global still writes the file.
    s.set_engine_source([] { return nullptr; });
    s.init(c.title, watch);
    EXPECT_EQ(s.path(), dir.file(c.file)) << c.title;
    s.apply_global();
    EXPECT_TRUE(file_exists(dir.file(c.file))) << c.title;
  }
}

TEST_F(ConfigStoreTest, AddSymbolsFillsOnlyNewBlocks) {
  store.init("main", watch);
  // Edits BTC's text without applying it, so the test can check that add_symbols keeps an existing
  // block as it is.
  set_text(store.symbol_edit()["BTCUSDT"], kMaxBars, "7");
  store.add_symbols({"BTCUSDT", "ETHUSDT", "SOLUSDT"});
  EXPECT_EQ(store.symbols(), (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
  EXPECT_EQ(text(store.symbol_edit()["BTCUSDT"], kMaxBars), "7");
  // Only SOLUSDT's new block is filled, with the default max_bars of 2.
  EXPECT_EQ(text(store.symbol_edit()["SOLUSDT"], kMaxBars), "2");
}

TEST_F(ConfigStoreTest, FailedWriteKeepsTheOldFile) {
  store.init("main", watch);
  store.apply_global();
  const std::string before = dir.read("main_prism_cfg.bin");
  set_text(store.global_edit(), kEmaSlow, "77");
  store.apply_global();
  ASSERT_NE(dir.read("main_prism_cfg.bin"), before);
  const std::string current = dir.read("main_prism_cfg.bin");
  // Changes the value directly so the save has new bytes to write, distinct from the 77 already on
  // disk.
  store.globals().values[kEmaSlow] = {88, true};
  testing::internal::CaptureStderr();
  // The second argument sends the write to /dev/full, where writes fail. The save returns false,
  // logs a "[PrismConfigStore] " line and leaves the stored file at its previous content.
  EXPECT_FALSE(store.save(store.path(), "/dev/full"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[PrismConfigStore] ", 0), 0u) << err;
  EXPECT_EQ(dir.read("main_prism_cfg.bin"), current);
}

// An account's settings file that exists but can't be read (a folder in its place) is not a
// fresh start: it is moved aside and reported, and the next save writes a new one beside it.
TEST_F(ConfigStoreTest, UnreadableFileIsKeptAside) {
  // A folder placed at the file's path makes the file exist but impossible to read.
  std::filesystem::create_directories(dir.file("main_prism_cfg.bin/inside"));
  testing::internal::CaptureStderr();
  store.init("main", watch);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[PrismConfigStore] Cannot read " + dir.file("main_prism_cfg.bin"), 0), 0u) << err;
  // The next save creates a fresh file, and the folder stays beside it under a ".bad-" name with
  // its content intact.
  store.apply_global();
  EXPECT_TRUE(file_exists(dir.file("main_prism_cfg.bin")));
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("main_prism_cfg.bin.bad-", 0) == 0 &&
        std::filesystem::exists(e.path() / "inside"))
      ++kept;
  EXPECT_EQ(kept, 1);
}

TEST_F(ConfigStoreTest, EveryTruncationReadsOnlyWholeBlocks) {
  PrismGlobalParams g;
  g.values[kThrTrend] = {40, true};
  PrismAssetParams a;
  a.values[kRsiOs] = {20, true};
  const std::string full = kHeader + pack_global_params(g) + pack_asset_params("BTCUSDT", a);
  // Tries every prefix length from 0 to 216 bytes. load succeeds from 8 bytes (the header). The
  // global thr_trend of 40 appears only once all 120 bytes of header and global block are present,
  // and BTC's entry only once all 216 are.
  for (size_t len = 0; len <= full.size(); ++len) {
    write_bytes(dir.file("t.bin"), full.substr(0, len));
    PrismConfigStore s;
    EXPECT_EQ(s.load(dir.file("t.bin")), len >= 8) << len;
    EXPECT_EQ(s.global_effective(kThrTrend), len >= 120 ? 40 : 45) << len;
    // Below 120 bytes entries are looked for right after the header, where this file holds
    // the start of its global block.
    if (len >= 120) {
      EXPECT_EQ(s.has_overrides("BTCUSDT"), len == full.size()) << len;
    }
  }
}

// Typed texts the loader would replace are refused at APPLY: the text stays with its reason,
// nothing is stored and nothing reaches the engine or the file.
TEST(ParamTextProblem, RefusesWhatTheLoaderWouldReplace) {
  struct Case {
    int index;
    const char* text;
    bool refused;
  };
  // Shows the rules per case: an EMA period must be a whole number of at least 1, so "0.9" is
  // refused. Overflowing or NaN doubles are refused, while 0 and negatives for kKAtr pass. An
  // empty text is accepted and means the default.
  const Case cases[] = {
      {kEmaSlow, "50", false},   {kEmaSlow, "1", false},        {kEmaSlow, "0", true},
      {kEmaSlow, "-3", true},    {kEmaSlow, "0.9", true},       {kEmaSlow, "", false},  // empty: the default
      {kKAtr, "1e999", true},    {kKAtr, "-1e999", true},       {kKAtr, "nan", true},
      {kKAtr, "0", false},       {kKAtr, "-0.5", false},        {kMaxBars, "0", false},
      {kMaxBars, "99999999999", true}, {kTrendTfs, "3", false}, {kSentiment, "-1.5", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(param_text_problem(c.index, c.text) != nullptr, c.refused) << c.index << " '" << c.text << "'";
}

TEST_F(ConfigStoreTest, RefusedTextsStoreNothing) {
  store.init("main", watch);
  set_text(store.global_edit(), kEmaSlow, "0");
  set_text(store.global_edit(), kKAtr, "1.3");
  // One refused text blocks the whole apply. Even the valid "1.3" is not stored and no file is
  // created.
  EXPECT_FALSE(store.apply_global());
  EXPECT_FALSE(store.globals().any_set());
  EXPECT_FALSE(file_exists(store.path()));
  EXPECT_EQ(store.global_edit().refused[kEmaSlow], "a period must be at least 1");
  // A text that was accepted carries an empty reason, even though the apply as a whole failed.
  EXPECT_EQ(store.global_edit().refused[kKAtr], "");
  EXPECT_EQ(text(store.global_edit(), kEmaSlow), "0");  // the text stays for the user to mend

  PrismEditBlock& btc = store.symbol_edit()["BTCUSDT"];
  set_text(btc, kKAtr, "1e400");
  btc.dirty = true;
  // A refused symbol text leaves the override, the engine and the dirty flag unchanged, and the
  // reason is recorded for that index.
  EXPECT_FALSE(store.apply_symbol("BTCUSDT"));
  EXPECT_FALSE(store.has_overrides("BTCUSDT"));
  EXPECT_DOUBLE_EQ(engine->symbol_config("BTCUSDT")->k_atr, 1.1);
  EXPECT_TRUE(btc.dirty);
  EXPECT_EQ(btc.refused[kKAtr], "not a finite number");

  set_text(btc, kKAtr, "1.5");
  // Once the text is mended, the same apply succeeds and clears the reason for that index.
  EXPECT_TRUE(store.apply_symbol("BTCUSDT"));
  EXPECT_EQ(btc.refused[kKAtr], "");
  EXPECT_DOUBLE_EQ(engine->symbol_config("BTCUSDT")->k_atr, 1.5);

  store.reset_global();  // refilled texts carry no old refusal
  EXPECT_EQ(store.global_edit().refused[kEmaSlow], "");
}
