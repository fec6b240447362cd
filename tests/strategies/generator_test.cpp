/*
 * Tests the script generator, which turns a tree of AlgoBlocks and a window's variable list into
 * Lua text. The golden cases pin the exact text for each block kind. Other tests check that
 * hostile names are escaped and still read back exactly under a real LuaEngine, that extreme field
 * values never name a real variable, how numbers are printed, and how the METADATA trailer is
 * written and found. code_of and window_with_vars are the shared helpers, and each test builds its
 * own window, so no state carries between tests.
 */
#include "blocks.h"
#include "strategies/lua_engine.h"
#include "strategies/script_generator.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Each ScriptLine gets one trailing newline, so expected strings end every line with "\n". A
// single line's text may itself hold several newline-separated statements, as the line-kinds test
// shows.
std::string code_of(const std::vector<AlgoBlock>& blocks, const AlgoWindow& w) {
  std::string out;
  for (const ScriptLine& line : generate_lines(blocks, w)) out += line.text + "\n";
  return out;
}

// Variables keep the order given, and operand references resolve by that position, so the order of
// the names shapes the expected output.
AlgoWindow window_with_vars(std::vector<std::string> names) {
  AlgoWindow w;
  for (const std::string& n : names) w.vars.push_back(make_var(n));
  return w;
}

// The expected lua text has no METADATA trailer, because code_of calls generate_lines rather than
// ScriptGenerator::generate.
struct GoldenCase {
  const char* name;
  std::vector<AlgoBlock> chain;
  std::string lua;
};

TEST(ScriptGenerator, GoldenChains) {
  // The golden outputs show that the empty-named slot is passed over. The reference that follows
  // 'a' therefore renders 'b', and references past the end, or negative ones, render
  // get_var('--').
  const AlgoWindow w = window_with_vars({"a", "", "b"});
  // Only s_p_t varies between calls, so the orders in the nested case differ only in their price
  // argument; the other fields give 'SELL', 0.5 and false.
  auto signal_in_branches = [](int32_t s_p_t) {
    return make_block(kBlockSignal, [=](AlgoBlock& b) {
      b.s_t = 0;
      b.s_p_t = s_p_t;
      b.s_a_t = 1;
      b.s_a_v = 0.5;
    });
  };
  const std::vector<GoldenCase> cases = {
      {"comparison with percent modifier",
       {make_block(kBlockIf, [](AlgoBlock& b) {
         // Worked example: op 3 renders >=. The modifier with m_op 0, m_val 2 and m_u 0 is a
         // percent, so 2 becomes 0.02, giving order_price + order_price * 0.02.
         b.p1 = 0; b.op = 3; b.p2 = 1; b.mod = true; b.m_op = 0; b.m_val = 2; b.m_u = 0;
       })},
       "if price >= (order_price + order_price * 0.02) then\nend\n"},
      {"VALUE operand ignores a stale modifier",
       {make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 0; b.op = 0; b.p2 = 4; b.m_val = 100; b.mod = true; })},
       "if price > 100.0 then\nend\n"},
      {"LEVEL operand with number modifier",
       {make_block(kBlockIf, [](AlgoBlock& b) {
         // With m_u 1 the modifier is an absolute number and m_op 1 subtracts, so 5 renders as
         // level - 5.0 instead of a percentage of level.
         b.p1 = 1; b.op = 4; b.p2 = 3; b.mod = true; b.m_op = 1; b.m_val = 5; b.m_u = 1;
       })},
       "if order_price <= (level - 5.0) then\nend\n"},
      {"every left operand",
       {make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 2; b.op = 2; b.p2 = 5; }),
        make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 3; b.op = 1; b.p2 = 6; }),
        make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 6; b.op = 0; b.p2 = 0; }),
        make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 7; b.op = 0; b.p2 = 2; }),
        make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 8; b.op = 0; b.p2 = 7; }),
        make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 9; b.op = 0; b.p2 = 8; }),
        make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 20; b.op = 0; b.p2 = -1; }),
        make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = -1; b.op = 0; b.p2 = 1; })},
       "if order_amount == strat_budget then\nend\n"
       "if level < order_budget then\nend\n"
       "if strat_budget > price then\nend\n"
       "if order_budget > order_amount then\nend\n"
       "if get_var('a') > get_var('a') then\nend\n"
       "if get_var('b') > get_var('b') then\nend\n"
       "if get_var('--') > get_var('--') then\nend\n"
       "if  > order_price then\nend\n"},
      {"PRISM branch with an order",
       {make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 4; b.p_dir = 0; },
                   {make_block(kBlockSignal, [](AlgoBlock& b) {
                     // The price modifier s_p_o 1 with s_p_v 1 percent renders price - price *
                     // 0.01, while s_a_t 2 takes order_budget as the amount.
                     b.s_t = 1; b.s_a_t = 2; b.s_p_t = 0; b.s_p_m = true; b.s_p_o = 1; b.s_p_v = 1; b.s_p_u = 0;
                   })})},
       "if prism('LONG') then\n    order('BUY', order_budget, (price - price * 0.01), true)\nend\n"},
      {"BARMAN branches",
       {make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 5; b.p_dir = 1; b.b_tf = 6; b.b_cnt = 5; }),
        make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 5; b.p_dir = 0; b.b_tf = 3; b.b_cnt = 4; },
                   {make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 8; b.op = 0; b.p2 = 8; }),
                    make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 10; b.op = 0; b.p2 = 9; })})},
       "if barman('SHORT', 'ANY', 0) then\nend\n"
       "if barman('LONG', '1h', 4) then\n"
       "    if barman.MOVE > barman.VOLATILITY then\n    end\n"
       "    if get_var('a') > get_var('a') then\n    end\n"
       "end\n"},
      {"order price sources inside PRISM and BARMAN",
       {make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 4; },
                   {make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 5; b.b_tf = 0; b.b_cnt = 2; },
                               {signal_in_branches(3), signal_in_branches(4), signal_in_branches(5),
                                signal_in_branches(6), signal_in_branches(2)})})},
       "if prism('LONG') then\n"
       "    if barman('LONG', '5m', 2) then\n"
       "        order('SELL', 0.5, prism_price(), false)\n"
       "        order('SELL', 0.5, barman.MOVE, false)\n"
       "        order('SELL', 0.5, barman.VOLATILITY, false)\n"
       "        order('SELL', 0.5, get_var('a'), false)\n"
       "        order('SELL', 0.5, level, false)\n"
       "    end\n"
       "end\n"},
      {"order amount sources",
       {make_block(kBlockSignal, [](AlgoBlock& b) {
          // The amount modifier s_a_v_m 10 is a percent of order_amount and renders * 0.1; s_p_t 1
          // takes order_price as the price.
          b.s_a_t = 0; b.s_a_m = true; b.s_a_o = 0; b.s_a_v_m = 10; b.s_a_u = 0; b.s_p_t = 1;
        }),
        make_block(kBlockSignal, [](AlgoBlock& b) { b.s_a_t = 4; b.s_p_t = 3; }),
        make_block(kBlockSignal, [](AlgoBlock& b) { b.s_a_t = 1; b.s_a_v = 2; b.s_p_t = 9; })},
       "order('BUY', (order_amount + order_amount * 0.1), order_price, false)\n"
       "order('BUY', get_var('b'), get_var('a'), false)\n"
       "order('BUY', 2.0, get_var('--'), false)\n"},
      {"set level from the distance to the base",
       {make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 0; b.op = 0; b.p2 = 1; },
                   {make_block(kBlockSignal, [](AlgoBlock& b) {
                     // lvl_b_s 1 chooses order_price as the base. The level is then taken 50
                     // percent of the way from price back toward that base: price - (price -
                     // order_price) * 0.5.
                     b.s_t = 2; b.lvl_b_s = 1; b.lvl_s_s = 0; b.lvl_s_m = true; b.lvl_s_u = 0; b.lvl_s_o = 1;
                     b.lvl_s_v = 50;
                   })})},
       "if price > order_price then\n    set_base(order_price)\n    set_level(price - (price - order_price) * 0.5)\nend\n"},
      {"set level from a modified base",
       {make_block(kBlockSignal, [](AlgoBlock& b) {
         // The base is price plus an absolute 3.0. lvl_s_s 2 measures the level from that base, so
         // the whole modified expression (price + 3.0) appears in both terms of the set_level
         // call.
         b.s_t = 2; b.lvl_b_s = 0; b.lvl_b_m = true; b.lvl_b_o = 0; b.lvl_b_v = 3; b.lvl_b_u = 1; b.lvl_s_s = 2;
         b.lvl_s_m = true; b.lvl_s_o = 1; b.lvl_s_v = 10; b.lvl_s_u = 0;
       })},
       "set_base((price + 3.0))\nset_level(((price + 3.0) - (price + 3.0) * 0.1))\n"},
      {"waits",
       {make_block(kBlockWait, [](AlgoBlock& b) { b.w_m = 1; b.w_t = 1500; }),
        make_block(kBlockWait, [](AlgoBlock& b) { b.w_p_s = 0; b.w_p_m = true; b.w_p_v_m = 5; }),
        make_block(kBlockWait, [](AlgoBlock& b) { b.w_p_s = 1; b.w_p_v = 42000.5; b.w_p_m = true; }),
        make_block(kBlockWait, [](AlgoBlock& b) { b.w_p_s = 2; }),
        make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 4; b.p_dir = 1; },
                   {make_block(kBlockWait, [](AlgoBlock& b) { b.w_p_s = 2; }),
                    make_block(kBlockWait, [](AlgoBlock& b) { b.w_p_s = 3; })})},
       "wait(1500)\nwait_until_price((price + price * 0.05))\nwait_until_price(42000.5)\n"
       "wait_until_price(get_var('a'))\n"
       "if prism('SHORT') then\n    wait_until_price(prism_price())\n    wait_until_price(get_var('a'))\nend\n"},
      {"commands",
       {make_block(kBlockCmd, [](AlgoBlock& b) { b.c_t = 0; b.c_s = "OTHER"; }),
        make_block(kBlockCmd, [](AlgoBlock& b) { b.c_t = 1; b.c_s = "SELF"; })},
       "cmd('RUN', 'OTHER')\ncmd('STOP', 'SELF')\n"},
      {"variables",
       {make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "entry"; b.cv_s = 0; b.cv_m = true; b.cv_mt = 1; b.cv_v = 2; }),
        make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "entry"; b.c_v_pt = 1; b.c_v_pv = 3.5; }),
        make_block(kBlockVar, [](AlgoBlock& b) {
          // cv_mt 0 makes the modifier a variable reference, and 7 resolves to 'a' just as p2 7
          // does. cv_o 2 multiplies, giving base * get_var('a').
          b.c_s = "x"; b.cv_s = 3; b.cv_m = true; b.cv_mt = 0; b.cv_mv = 7; b.cv_o = 2;
        }),
        make_block(kBlockVar, [](AlgoBlock& b) {
          // cv_u 1 makes 4 an absolute value and cv_o 3 divides, giving order_budget / 4.0 with no
          // percent scaling.
          b.c_s = "x"; b.cv_s = 6; b.cv_m = true; b.cv_mt = 1; b.cv_u = 1; b.cv_o = 3; b.cv_v = 4;
        }),
        make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "y"; b.cv_s = 4; b.cv_m = true; b.cv_mt = 1; b.cv_o = 1; b.cv_v = 10; }),
        make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "y"; b.cv_s = 5; b.cv_m = true; b.cv_mt = 1; b.cv_o = 3; b.cv_v = 50; }),
        make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "y"; b.cv_s = -1; }),
        make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 5; },
                   {make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "m"; b.cv_s = 7; }),
                    make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "m"; b.cv_s = 9; })})},
       "set_var('entry', (price * 1.02))\n"
       "set_var('entry', 3.5)\n"
       "set_var('x', (base * get_var('a')))\n"
       "set_var('x', (order_budget / 4.0))\n"
       "set_var('y', (level * 0.9))\n"
       "set_var('y', (strat_budget / 0.5))\n"
       "set_var('y', get_var('--'))\n"
       "if barman('LONG', '5m', 1) then\n    set_var('m', barman.MOVE)\n    set_var('m', get_var('a'))\nend\n"},
      {"children of a block that is not an IF are not read",
       {make_block(kBlockCmd, [](AlgoBlock& b) { b.c_s = "SELF"; }, {make_block(kBlockWait)}), make_block(7)},
       "cmd('RUN', 'SELF')\n"},
  };
  // The case name is streamed into the failure message, so a mismatch identifies its case within
  // the one test.
  for (const GoldenCase& c : cases) EXPECT_EQ(code_of(c.chain, w), c.lua) << c.name;
}

// The names contain quotes, backslashes, a newline and a control byte. The generator must escape
// them into Lua string literals, and the second half of the test runs the script to prove they
// read back exactly.
TEST(ScriptGenerator, HostileNamesBecomeHarmlessLiterals) {
  const AlgoWindow w = window_with_vars({"x') os.exit() --", "back\\slash", "line\nbreak"});
  const std::vector<AlgoBlock> chain = {
      make_block(kBlockCmd, [](AlgoBlock& b) { b.c_s = "a'\r\n)\x01 b"; }),
      make_block(kBlockVar, [](AlgoBlock& b) { b.c_s = "v'); log('pwned"; b.c_v_pt = 1; b.c_v_pv = 1; }),
      make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 8; b.op = 0; b.p2 = 8; }),
      make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 10; b.op = 0; b.p2 = 4; }),
  };
  // The byte \x01 is written as the decimal escape \001, and the carriage return and newline
  // become \r and \n, so every literal stays on one source line.
  EXPECT_EQ(code_of(chain, w),
            "cmd('RUN', 'a\\'\\r\\n)\\001 b')\n"
            "set_var('v\\'); log(\\'pwned', 1.0)\n"
            "if get_var('x\\') os.exit() --') > get_var('back\\\\slash') then\nend\n"
            "if get_var('line\\nbreak') > 0.0 then\nend\n");

  // Real Lua reads each literal back as the exact name.
  LuaEngine lua;
  // open must succeed before handlers, context and scripts are attached to this engine.
  ASSERT_TRUE(lua.open());
  std::vector<std::pair<std::string, std::string>> commands;
  std::vector<std::string> logged;
  // Both handlers record their calls. An empty log afterwards shows the log(...) text inside the
  // variable name stayed inside the string literal.
  lua.set_cmd_handler([&](const std::string& a, const std::string& t) { commands.emplace_back(a, t); });
  lua.set_log_handler([&](const std::string& line) { logged.push_back(line); });
  lua.set_context("BTCUSDT", nullptr, 0, "S", 1, nullptr);
  // The variables are seeded under the exact hostile names, so each get_var in the script resolves
  // to a stored value.
  lua.reset_vars("S", {{"x') os.exit() --", 3}, {"back\\slash", 1}, {"line\nbreak", 2}});
  // The full script, including its trailer, must compile, which holds only while the trailer stays
  // a Lua comment.
  ASSERT_TRUE(lua.compile_script("S", ScriptGenerator::generate(chain, w)));
  lua.set_market_globals("BTCUSDT", 100, 0);
  lua.set_order_globals(0, 0, 0);
  ASSERT_TRUE(lua.run_script("S"));
  // One cmd call is expected, and its target must arrive byte-for-byte as written in the block.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].second, "a'\r\n)\x01 b");
  EXPECT_TRUE(logged.empty());
  // set_var must store its value under the unescaped name, so the lookup uses the raw text.
  EXPECT_EQ(lua.strategy_variables("S").at("v'); log('pwned"), 1.0);
}

TEST(ScriptGenerator, ExtremeOperandsNameNoVariable) {
  // Operand arithmetic must not overflow whatever the fields hold (blocks built in memory are not
  // range-checked like stored ones).
  const AlgoWindow w = window_with_vars({"a"});
  // The values sit at both ends of the int32_t range. An index wrapped by offset arithmetic could
  // land on slot 0 and name 'a', which the first assertion forbids.
  for (int32_t v : {INT32_MIN, INT32_MIN + 1, INT32_MAX}) {
    std::vector<AlgoBlock> chain = {
        make_block(kBlockIf, [v](AlgoBlock& b) { b.p1 = 0; b.p2 = v; }),
        make_block(kBlockIf, [v](AlgoBlock& b) { b.p1 = v; }),
        make_block(kBlockSignal, [v](AlgoBlock& b) { b.s_p_t = v; b.s_a_t = v; }),
        make_block(kBlockWait, [v](AlgoBlock& b) { b.w_p_s = v; }),
        make_block(kBlockVar, [v](AlgoBlock& b) { b.cv_s = v; b.cv_m = true; b.cv_mv = v; }),
    };
    const std::string code = code_of(chain, w);
    EXPECT_EQ(code.find("get_var('a')"), std::string::npos) << v << "\n" << code;
    // At least one out-of-range field must fall back to the placeholder get_var('--') rather than
    // vanish from the output.
    EXPECT_NE(code.find("get_var('--')"), std::string::npos) << v;
  }
  // Inside a BARMAN branch too.
  std::vector<AlgoBlock> barman = {make_block(
      kBlockIf, [](AlgoBlock& b) { b.p1 = 5; },
      {make_block(kBlockSignal, [](AlgoBlock& b) { b.s_p_t = INT32_MIN; }),
       make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = INT32_MAX; b.p2 = INT32_MIN; })})};
  // Operands inside a BARMAN branch are checked separately because that branch has its own extra
  // operand kinds.
  EXPECT_EQ(code_of(barman, w).find("get_var('a')"), std::string::npos);
}

// The cases show that whole numbers keep a ".0", 1e-12 prints as 0.0, and at most ten decimal
// places remain with trailing zeros dropped.
TEST(ScriptGenerator, NumberTexts) {
  const std::vector<std::pair<double, std::string>> cases = {
      {2, "2.0"}, {0.05, "0.05"}, {-1.5, "-1.5"}, {1e-12, "0.0"}, {100, "100.0"}, {0.1, "0.1"},
      {1.23456789012, "1.2345678901"}, {0, "0.0"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(format_script_number(v), text) << v;
}

// With no blocks the script is only the trailer: a newline, the marker, then the default window
// settings as JSON with sorted keys.
TEST(ScriptGenerator, EmptyStrategyIsTheTrailerAlone) {
  AlgoWindow w;
  EXPECT_EQ(ScriptGenerator::generate(w.blocks, w),
            "\n-- METADATA: {\"blocks\":[],\"ob_a\":false,\"ob_t\":0,\"ob_u\":0,\"ob_v\":0.0,\"sb_a\":false,"
            "\"sb_t\":0,\"sb_v\":0.0,\"settings_h\":200.0,\"show_settings\":false,\"side\":0,\"ticker\":"
            "\"BTCUSDT\",\"title\":\"STRATEGY 1\"}\n");
}

// A SIGNAL block with s_t 2 yields one ScriptLine of kind 1 whose text holds set_base and an
// indented set_level, placed between the IF header and the "end" line, which are both kind 0.
TEST(ScriptGenerator, LineKindsAndTrailerSearch) {
  AlgoWindow w;
  // A title holding a newline plus the marker tests that JSON escapes the newline, so the marker
  // inside the title never begins a line of the script.
  w.title = "T\n-- METADATA: [1]";
  const std::vector<AlgoBlock> chain = {make_block(
      kBlockIf, [](AlgoBlock& b) { b.p1 = 0; }, {make_block(kBlockSignal, [](AlgoBlock& b) { b.s_t = 2; })})};
  const std::vector<ScriptLine> lines = generate_lines(chain, w);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].kind, 0);
  EXPECT_EQ(lines[1].kind, 1);
  EXPECT_NE(lines[1].text.find("\n    set_level("), std::string::npos);
  EXPECT_EQ(lines[2].text, "end");
  EXPECT_EQ(lines[2].kind, 0);

  // The marker inside the title is escaped in the JSON and never starts a line.
  const std::string script = ScriptGenerator::generate(chain, w);
  // find_script_trailer returns the JSON text after a line-starting marker, and parsing it must
  // restore the title unchanged.
  const nlohmann::json trailer = nlohmann::json::parse(find_script_trailer(script));
  EXPECT_EQ(trailer["title"], w.title);
  EXPECT_EQ(trailer["blocks"].size(), 1u);
  // Only a marker at the start of a line counts, so the first line's "[1]" wins over the marker
  // after x = 1. A script with no marker yields an empty string.
  EXPECT_EQ(find_script_trailer("-- METADATA: [1]\nx = 1 -- METADATA: {\"a\":2}\n"), "[1]");
  EXPECT_EQ(find_script_trailer("code only\n"), "");
}

}  // namespace
