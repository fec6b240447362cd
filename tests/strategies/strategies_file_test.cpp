#include "blocks.h"
#include "accounts_fixture.h"
#include "shell/files.h"
#include "shell/ui_scale.h"
#include "strategies/lua_engine.h"
#include "strategies/node_chain_editor.h"
#include "strategies/run_log.h"
#include "strategies/script_generator.h"
#include "strategies/strategies_file.h"
#include "strategies/owner_files.h"
#include "strategies/text_cut.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

std::string container(const std::string& key, const std::string& value) {
  return u32(1) + static_cast<char>(key.size()) + key + u32(static_cast<uint32_t>(value.size())) + value;
}

std::vector<std::string> aside_files(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".bad-") != std::string::npos) out.push_back(e.path().string());
  return out;
}

class StrategiesFileTest : public AccountsDataTest {
 protected:
  void SetUp() override {
    AccountsDataTest::SetUp();
    ui_scale = 1.0f;
  }
  void TearDown() override {
    ui_scale = 1.0f;
    AccountsDataTest::TearDown();
  }
  std::string raw_file(const std::string& owner) {
    std::string data;
    read_file(strategies_file_path(owner), data);
    return data;
  }
  LuaEngine lua;
};

TEST_F(StrategiesFileTest, DefaultTestAccountWorkspaceBytes) {
  NodeChainEditor editor(lua);
  editor.switch_owner(kTestOwner, {"ETHUSDT", "BTCUSDT"});
  ASSERT_EQ(editor.strategies.size(), 1u);
  const uint64_t id = editor.strategies[0].strategy_id;
  EXPECT_NE(id, 0u);
  editor.save_current();
  const std::string doc =
      "{\"curr_gs\":1.0,\"shared_col_w\":0.0,\"strategies\":[{\"l_c_w\":0.0,\"l_f_i\":0,\"l_f_s\":[],\"l_s_h\":150.0,"
      "\"l_t_h\":120.0,\"locked\":false,\"lp_t\":0,\"ob_a\":false,\"ob_t\":0,\"ob_u\":0,\"ob_v\":0.0,\"obl\":{},"
      "\"pnl_ss\":0,\"s_i_o\":true,\"sb_a\":false,\"sb_r\":0.0,\"sb_t\":0,\"sb_v\":0.0,\"script\":\"\\n-- METADATA: "
      "{\\\"blocks\\\":[],\\\"ob_a\\\":false,\\\"ob_t\\\":0,\\\"ob_u\\\":0,\\\"ob_v\\\":0.0,\\\"sb_a\\\":false,"
      "\\\"sb_t\\\":0,\\\"sb_v\\\":0.0,\\\"settings_h\\\":200.0,\\\"show_settings\\\":false,\\\"side\\\":0,"
      "\\\"ticker\\\":\\\"ETHUSDT\\\",\\\"title\\\":\\\"STRATEGY 1\\\"}\\n\",\"script_h\":150.0,\"set_h\":200.0,"
      "\"show_s\":false,\"show_set\":false,\"side\":0,\"start_at\":\"00:00\",\"start_at_active\":false,"
      "\"stop_at\":\"23:59\",\"stop_at_active\":false,\"strategy_id\":" +
      std::to_string(id) + ",\"ticker\":\"ETHUSDT\",\"title\":\"STRATEGY 1\",\"vars\":[]}]}";
  const std::string raw = raw_file(kTestOwner);
  EXPECT_EQ(raw.substr(0, 5), u32(1) + '\x0a');
  EXPECT_EQ(raw, container("strategies", doc));
  EXPECT_EQ(load_strategies_blob(kTestOwner), doc);
}

TEST_F(StrategiesFileTest, RealAndUnknownOwnersAreScrambled) {
  for (const char* owner : {kRealOwner, "nobody"}) {
    ASSERT_TRUE(save_strategies_blob(owner, "[]"));
    std::string raw = raw_file(owner);
    EXPECT_EQ(raw.find("strategies"), std::string::npos) << owner;
    xor_with_key(raw, machine_key());
    EXPECT_EQ(raw, container("strategies", "[]")) << owner;
    EXPECT_EQ(load_strategies_blob(owner), "[]");
  }
}

TEST_F(StrategiesFileTest, EntriesKeepOtherKeysInOrder) {
  ASSERT_TRUE(save_strategy_entry(kTestOwner, "zeta", "1"));
  ASSERT_TRUE(save_strategy_entry(kTestOwner, "alpha", "2"));
  EXPECT_EQ(raw_file(kTestOwner), u32(2) + '\x05' + "alpha" + u32(1) + "2" + '\x04' + "zeta" + u32(1) + "1");
  EXPECT_EQ(load_strategy_entry(kTestOwner, "zeta"), "1");
  EXPECT_EQ(load_strategy_entry(kTestOwner, "strategies"), "");
}

TEST_F(StrategiesFileTest, EveryFieldSurvivesSaveAndLoad) {
  NodeChainEditor editor(lua);
  editor.switch_owner(kTestOwner, {"BTCUSDT"});
  AlgoWindow& w = editor.strategies[0];
  w.title = "Grid ✓";
  w.side = 1;
  w.ticker = "SOLUSDT";
  w.strategy_id = 18446744073709551615ull;
  w.show_s = w.show_set = w.locked = true;
  w.s_i_o = false;
  w.set_h = 210.5f;
  w.script_h = 99.0f;
  w.l_s_h = 140.25f;
  w.l_t_h = 130.0f;
  w.l_c_w = 77.0f;
  w.l_f_i = 2;
  w.l_f_s = {"A", "B"};
  w.lp_t = 1700000000123;
  w.sb_v = 1000.5;
  w.sb_t = 1;
  w.sb_a = true;
  w.ob_v = 12.5;
  w.ob_t = 1;
  w.ob_u = 1;
  w.ob_a = true;
  w.sb_r = 333.25;
  w.pnl_ss = 1700000000999;
  copy_text(w.start_at, "09:30");
  copy_text(w.stop_at, "17:45");
  w.start_at_active = w.stop_at_active = true;
  w.vars = {make_var("entry", 1.5), make_var("", 2.0)};
  w.vars[0].has_value = true;
  copy_text(w.vars[0].value_text, "1.5");
  w.obl = {{-5, {1.0, 2.0}}, {42, {100.5, 99.0}}};
  w.blocks = {make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 4; b.pos = {10, 20}; },
                         {make_block(kBlockSignal, [](AlgoBlock& b) { b.s_a_t = 2; b.pos = {30, 40}; })})};
  editor.shared_col_w = 66.0f;
  editor.save_current();
  const AlgoWindow saved = editor.strategies[0];

  NodeChainEditor other(lua);
  other.switch_owner(kTestOwner, {"BTCUSDT"});
  ASSERT_EQ(other.strategies.size(), 1u);
  const AlgoWindow& r = other.strategies[0];
  EXPECT_EQ(r.title, saved.title);
  EXPECT_EQ(r.side, 1);
  EXPECT_EQ(r.ticker, "SOLUSDT");
  EXPECT_EQ(r.strategy_id, saved.strategy_id);
  EXPECT_TRUE(r.show_s && r.show_set && r.locked);
  EXPECT_FALSE(r.s_i_o);
  EXPECT_EQ(r.set_h, 210.5f);
  EXPECT_EQ(r.script_h, 99.0f);
  EXPECT_EQ(r.l_s_h, 140.25f);
  EXPECT_EQ(r.l_t_h, 130.0f);
  EXPECT_EQ(r.l_c_w, 77.0f);
  EXPECT_EQ(r.l_f_i, 2);
  EXPECT_EQ(r.l_f_s, saved.l_f_s);
  EXPECT_EQ(r.lp_t, saved.lp_t);
  EXPECT_EQ(r.sb_v, 1000.5);
  EXPECT_EQ(r.sb_t, 1);
  EXPECT_TRUE(r.sb_a && r.ob_a);
  EXPECT_EQ(r.ob_v, 12.5);
  EXPECT_EQ(r.ob_t, 1);
  EXPECT_EQ(r.ob_u, 1);
  EXPECT_EQ(r.sb_r, 333.25);
  EXPECT_EQ(r.pnl_ss, saved.pnl_ss);
  EXPECT_STREQ(r.start_at, "09:30");
  EXPECT_STREQ(r.stop_at, "17:45");
  EXPECT_TRUE(r.start_at_active && r.stop_at_active);
  ASSERT_EQ(r.vars.size(), 2u);
  EXPECT_STREQ(r.vars[0].name, "entry");
  EXPECT_EQ(r.vars[0].value, 1.5);
  EXPECT_TRUE(r.vars[0].has_value);
  EXPECT_STREQ(r.vars[0].value_text, "1.5");
  EXPECT_STREQ(r.vars[1].name, "");
  EXPECT_EQ(r.obl, saved.obl);
  EXPECT_EQ(r.blocks, saved.blocks);
  EXPECT_EQ(r.script, saved.script);
  EXPECT_EQ(other.shared_col_w, 66.0f);
}

TEST_F(StrategiesFileTest, RescalesSizesAndPositions) {
  NodeChainEditor editor(lua);
  editor.switch_owner(kTestOwner, {});
  editor.strategies[0].blocks = {make_block(kBlockWait, [](AlgoBlock& b) { b.pos = {10, 20}; })};
  editor.shared_col_w = 100.0f;
  editor.save_current();

  ui_scale = 1.5f;
  NodeChainEditor big(lua);
  big.switch_owner(kTestOwner, {});
  EXPECT_FLOAT_EQ(big.strategies[0].set_h, 300.0f);
  EXPECT_FLOAT_EQ(big.strategies[0].script_h, 225.0f);
  EXPECT_FLOAT_EQ(big.strategies[0].l_t_h, 180.0f);
  EXPECT_FLOAT_EQ(big.shared_col_w, 150.0f);
  EXPECT_FLOAT_EQ(big.strategies[0].blocks[0].pos[0], 15.0f);

  ui_scale = 1.0004f;
  NodeChainEditor near(lua);
  near.switch_owner(kTestOwner, {});
  EXPECT_EQ(near.strategies[0].set_h, 200.0f);
  EXPECT_EQ(near.shared_col_w, 100.0f);
  EXPECT_FLOAT_EQ(near.strategies[0].blocks[0].pos[0], 10.004f);
}

TEST(StrategiesDocument, OrderLevelsOlderFormAndUntrustedScript) {
  std::vector<AlgoWindow> windows;
  DocumentRead read = parse_strategies_document(
      R"({"strategies":[{"title":"A","obl":{"123":[100.5,99.0],"x":[1,2],"7":[1]},"script":"os.exit()\n"}]})", 1.0f,
      windows);
  ASSERT_TRUE(read.ok);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].obl.size(), 1u);
  EXPECT_EQ(windows[0].obl.at(123), (OrderLevels{100.5, 99.0}));
  EXPECT_TRUE(windows[0].blocks.empty());

  windows.clear();
  read = parse_strategies_document(R"([{"title":"A","l_c_w":42.0},{"title":"B"}])", 1.0f, windows);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.shared_col_w, 42.0f);
  EXPECT_EQ(windows.size(), 2u);

  windows.clear();
  read = parse_strategies_document(R"({"strategies":[{"title":"A"},{"title":5},{"title":"C"}]})", 1.0f, windows);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(windows.size(), 1u);  // those before the faulty one stay

  windows.clear();
  read = parse_strategies_document(R"({"strategies":[{"title":"A","sb_v":1e999}]})", 1.0f, windows);
  EXPECT_FALSE(read.ok);
}

TEST(StrategiesDocument, FloatsReadAsTheirIntegerAndOutOfRangeIntegersRefused) {
  std::vector<AlgoWindow> windows;
  DocumentRead read = parse_strategies_document(
      R"({"strategies":[{"title":"A","side":1.0,"l_f_i":3.0,"strategy_id":9.0,"lp_t":1.7e12,"sb_t":1e0},)"
      R"({"title":"B","strategy_id":18446744073709551615,"pnl_ss":-9223372036854775808},)"
      R"({"title":"C","l_f_i":2.9,"ob_u":-0.5,"lp_t":1700000000123.75,"strategy_id":7.5}]})",
      1.0f, windows);
  ASSERT_TRUE(read.ok);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].side, 1);
  EXPECT_EQ(windows[0].l_f_i, 3);
  EXPECT_EQ(windows[0].strategy_id, 9u);
  EXPECT_EQ(windows[0].lp_t, 1700000000000);
  EXPECT_EQ(windows[0].sb_t, 1);
  EXPECT_EQ(windows[1].strategy_id, UINT64_MAX);
  EXPECT_EQ(windows[1].pnl_ss, INT64_MIN);
  // A fraction is cut toward zero.
  EXPECT_EQ(windows[2].l_f_i, 2);
  EXPECT_EQ(windows[2].ob_u, 0);
  EXPECT_EQ(windows[2].lp_t, 1700000000123);
  EXPECT_EQ(windows[2].strategy_id, 7u);

  // A value that does not fit its field is refused, never wrapped: the windows before it stay.
  const char* refused[] = {
      R"({"title":"B","side":4294967296})",
      R"({"title":"B","sb_t":2147483648.5})",
      R"({"title":"B","strategy_id":-0.5e1})",
      R"({"title":"B","strategy_id":-1})",
      R"({"title":"B","strategy_id":1.8446744073709552e19})",
      R"({"title":"B","lp_t":9.3e18})",
      R"({"title":"B","l_f_i":-2147483649})",
  };
  for (const char* bad : refused) {
    windows.clear();
    read = parse_strategies_document(std::string(R"({"strategies":[{"title":"A"},)") + bad + "]}", 1.0f, windows);
    EXPECT_FALSE(read.ok) << bad;
    ASSERT_EQ(windows.size(), 1u) << bad;
    EXPECT_EQ(windows[0].title, "A");
  }
}

// Any side other than 0 counts as a BUY strategy: it reads as 1, so the screens, the runner and
// the next save all take it for one.
TEST(StrategiesDocument, SideOtherThanZeroReadsAsBuy) {
  const std::pair<const char*, int32_t> cases[] = {{"0", 0},  {"1", 1},  {"1.9", 1},   {"2", 1},
                                                   {"-1", 1}, {"7.0", 1}, {"-0.5", 0}};
  for (const auto& [text, side] : cases) {
    std::vector<AlgoWindow> windows;
    const DocumentRead read =
        parse_strategies_document(std::string(R"({"strategies":[{"title":"A","side":)") + text + "}]}", 1.0f, windows);
    ASSERT_TRUE(read.ok) << text;
    ASSERT_EQ(windows.size(), 1u) << text;
    EXPECT_EQ(windows[0].side, side) << text;
    const std::string written = strategies_document(windows, 0.0f, 1.0f);
    EXPECT_NE(written.find("\"side\":" + std::to_string(side) + ","), std::string::npos) << text << ": " << written;
  }
}

TEST_F(StrategiesFileTest, LoadRegeneratesTheScriptFromItsBlocks) {
  AlgoWindow w;
  w.title = "S";
  w.blocks = {make_block(kBlockCmd, [](AlgoBlock& b) { b.c_s = "SELF"; })};
  std::string script = "os.execute('rm -rf /')\n" + ScriptGenerator::generate(w.blocks, w);
  nlohmann::json doc = {{"strategies", {{{"title", "S"}, {"strategy_id", 9}, {"script", script}}}}};
  ASSERT_TRUE(save_strategies_blob(kTestOwner, doc.dump()));
  NodeChainEditor editor(lua);
  editor.switch_owner(kTestOwner, {});
  ASSERT_EQ(editor.strategies.size(), 1u);
  EXPECT_EQ(editor.strategies[0].script, ScriptGenerator::generate(w.blocks, editor.strategies[0]));
  EXPECT_EQ(editor.strategies[0].script.find("os.execute"), std::string::npos);
}

TEST_F(StrategiesFileTest, UnreadableFileIsKeptAsideNotOverwritten) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"broken json", container("strategies", "{\"strategies\":[{\"title\":\"A\"},")},
      {"entry past the end", u32(1) + '\x0a' + "strategies" + u32(5000) + "{}"},
  };
  for (const auto& [name, bytes] : cases) {
    fs::remove_all(strategies_folder());
    fs::create_directories(strategies_folder());
    ASSERT_TRUE(write_file_atomic(strategies_file_path(kTestOwner), bytes));
    NodeChainEditor editor(lua);
    editor.switch_owner(kTestOwner, {"BTCUSDT"});
    EXPECT_FALSE(editor.strategies.empty()) << name;
    editor.save_current();
    const std::vector<std::string> aside = aside_files(strategies_folder());
    ASSERT_EQ(aside.size(), 1u) << name;
    std::string kept;
    ASSERT_TRUE(read_file(aside[0], kept));
    EXPECT_EQ(kept, bytes) << name;
    EXPECT_NE(load_strategies_blob(kTestOwner), "") << name;
  }
}

// A file that exists but can't be read at all (a folder in its place stands in for a read
// error) is not an empty workspace: it is kept aside and the default workspace saved beside it.
TEST_F(StrategiesFileTest, FileThatCannotBeReadIsKeptAside) {
  fs::create_directories(strategies_file_path(kTestOwner) + "/inside");
  NodeChainEditor editor(lua);
  testing::internal::CaptureStderr();
  editor.switch_owner(kTestOwner, {"BTCUSDT"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot read " + strategies_file_path(kTestOwner)), std::string::npos) << err;
  editor.save_current();
  const std::vector<std::string> aside = aside_files(strategies_folder());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::exists(aside[0] + "/inside"));
  EXPECT_NE(load_strategies_blob(kTestOwner), "");
}

TEST_F(StrategiesFileTest, FaultyBlockKeepsEarlierBlocksAndTheFileAside) {
  const std::string script =
      "\n-- METADATA: {\"blocks\":[{\"type\":2,\"pos\":[1,2]},{\"type\":\"x\",\"pos\":[0,0]},"
      "{\"type\":3,\"pos\":[0,0]}]}\n";
  nlohmann::json doc = {{"strategies", {{{"title", "A"}, {"strategy_id", 1}, {"script", script}},
                                        {{"title", "B"}, {"strategy_id", 2}}}}};
  ASSERT_TRUE(save_strategies_blob(kTestOwner, doc.dump()));
  NodeChainEditor editor(lua);
  editor.switch_owner(kTestOwner, {});
  ASSERT_EQ(editor.strategies.size(), 2u);
  ASSERT_EQ(editor.strategies[0].blocks.size(), 1u);
  EXPECT_EQ(editor.strategies[0].blocks[0].type, kBlockWait);
  EXPECT_EQ(editor.strategies[1].title, "B");
  EXPECT_EQ(aside_files(strategies_folder()).size(), 1u);
}

TEST_F(StrategiesFileTest, TinyFileIsAnEmptyWorkspace) {
  fs::create_directories(strategies_folder());
  ASSERT_TRUE(write_file_atomic(strategies_file_path(kTestOwner), u32(0)));
  EXPECT_EQ(load_strategies_blob(kTestOwner), "");
  NodeChainEditor editor(lua);
  editor.switch_owner(kTestOwner, {"XRPUSDT"});
  ASSERT_EQ(editor.strategies.size(), 1u);
  EXPECT_EQ(editor.strategies[0].ticker, "XRPUSDT");
  EXPECT_TRUE(aside_files(strategies_folder()).empty());
}

TEST_F(StrategiesFileTest, SwitchOwnerFillsIdsOnceAndHandsThemToTheClient) {
  nlohmann::json doc = {{"strategies", {{{"title", "A"}, {"ticker", ""}}, {{"title", "B"}, {"strategy_id", 5}}}}};
  ASSERT_TRUE(save_strategies_blob(kRealOwner, doc.dump()));
  NodeChainEditor editor(lua);
  std::vector<std::pair<std::string, uint64_t>> handed;
  int calls = 0;
  auto sink = [&](const std::vector<std::pair<std::string, uint64_t>>& ids) {
    handed = ids;
    ++calls;
  };
  editor.switch_owner(kRealOwner, {"ADAUSDT"}, sink);
  ASSERT_EQ(editor.strategies.size(), 2u);
  EXPECT_EQ(editor.strategies[0].ticker, "ADAUSDT");
  EXPECT_NE(editor.strategies[0].strategy_id, 0u);
  EXPECT_EQ(editor.strategies[1].strategy_id, 5u);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0], std::make_pair(std::string("A"), editor.strategies[0].strategy_id));
  // The filled ids were written at once.
  EXPECT_NE(load_strategies_blob(kRealOwner).find(std::to_string(editor.strategies[0].strategy_id)), std::string::npos);

  editor.strategies[0].title = "changed";
  editor.switch_owner(kRealOwner, {"ADAUSDT"}, sink);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(editor.strategies[0].title, "changed");

  // Switching away saves the old owner's workspace.
  editor.switch_owner(kTestOwner, {});
  EXPECT_NE(load_strategies_blob(kRealOwner).find("changed"), std::string::npos);
  EXPECT_EQ(editor.owner, kTestOwner);
}

TEST_F(StrategiesFileTest, OwnerNamesStayInsideTheFolder) {
  ASSERT_TRUE(save_strategies_blob("../../x", "[]"));
  EXPECT_EQ(strategies_file_path("../../x"), strategies_folder() + "strategies__._.._x.bin");
  EXPECT_TRUE(fs::exists(strategies_folder() + "strategies__._.._x.bin"));
}

}  // namespace
