/*
 * Checks the saved form of strategy blocks. algo_block_to_json and parse_algo_block must
 * round-trip every field and nested children, fill defaults for missing keys and scale positions
 * by the factor passed in. Parsing must throw on wrong value types, a missing type or position,
 * too-deep nesting and numbers out of range. AlgoWindow and AlgoVar defaults and the UTF-8 aware
 * text helpers are checked too.
 */
#include "blocks.h"
#include "strategies/algo_window.h"
#include "strategies/text_cut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using json = nlohmann::json;

// Sets every field away from its default, so a round trip that drops or swaps any field fails the
// equality check. c_s holds multibyte text.
AlgoBlock every_field_set(int32_t type) {
  AlgoBlock b;
  b.type = type;
  b.pos = {12.5f, -3.25f};
  b.p1 = 9; b.op = 4; b.p2 = 7; b.p_dir = 1; b.b_tf = 6; b.b_cnt = 3; b.old_ms = 77;
  b.mod = true; b.m_op = 1; b.m_val = 2.5; b.m_u = 1;
  b.s_t = 2; b.s_p_t = 5; b.s_a_t = 3; b.s_a_v = 0.125;
  b.s_p_m = true; b.s_p_o = 1; b.s_p_v = 1.5; b.s_p_u = 1;
  b.s_a_m = true; b.s_a_o = 1; b.s_a_v_m = 4.5; b.s_a_u = 1;
  b.lvl_b_s = 0; b.lvl_b_m = true; b.lvl_b_o = 1; b.lvl_b_v = 0.3; b.lvl_b_u = 1;
  b.lvl_s_s = 2; b.lvl_s_m = true; b.lvl_s_o = 1; b.lvl_s_v = 0.7; b.lvl_s_u = 1;
  b.w_m = 1; b.w_p_s = 3; b.w_p_v = 101.25; b.w_t = 2500;
  b.w_p_m = true; b.w_p_o = 1; b.w_p_v_m = 9.5; b.w_p_u = 1;
  b.c_t = 1; b.c_s = "Zürich ✓"; b.c_v_pt = 1; b.c_v_pv = -4.5;
  b.cv_s = 8; b.cv_m = true; b.cv_o = 3; b.cv_mt = 1; b.cv_mv = 11; b.cv_v = 0.01; b.cv_u = 1;
  return b;
}

TEST(AlgoBlockJson, RoundTripKeepsEveryFieldAndNesting) {
  AlgoBlock root = every_field_set(kBlockIf);
  AlgoBlock inner = every_field_set(kBlockIf);
  inner.children = {every_field_set(kBlockVar), every_field_set(kBlockWait)};
  // Root with two children, one of which has two more: five blocks in all.
  root.children = {every_field_set(kBlockSignal), inner};
  const json j = algo_block_to_json(root);
  EXPECT_EQ(parse_algo_block(j, 1.0f), root);
  EXPECT_EQ(count_blocks({root}), 5);
  // Text form round trip as well (the file stores the dump).
  EXPECT_EQ(parse_algo_block(json::parse(j.dump()), 1.0f), root);
}

TEST(AlgoBlockJson, DefaultsOlderFormsAndChildrenKey) {
  // Scale 2.0 doubles pos [1,2] to [2,4]; missing keys take the values checked below.
  const AlgoBlock b = parse_algo_block(json::parse(R"({"type":0,"pos":[1,2]})"), 2.0f);
  EXPECT_EQ(b.b_cnt, 1);
  EXPECT_EQ(b.lvl_b_s, 1);
  EXPECT_EQ(b.p2, 0);  // a new block starts with 1, a missing key reads 0
  EXPECT_EQ(AlgoBlock{}.p2, 1);
  EXPECT_EQ(b.c_s, "SELF");
  EXPECT_FLOAT_EQ(b.pos[0], 2.0f);
  EXPECT_FLOAT_EQ(b.pos[1], 4.0f);

  // This older form reads as kBlockVar.
  EXPECT_EQ(parse_algo_block(json::parse(R"({"type":3,"c_t":2,"pos":[0,0]})"), 1.0f).type, kBlockVar);
  // Blocks without children write no children key.
  EXPECT_FALSE(algo_block_to_json(make_block(kBlockWait)).contains("children"));
  EXPECT_FALSE(algo_block_to_json(make_block(kBlockIf)).contains("children"));
  // Outer If, Cmd, inner If and Var make 4.
  EXPECT_EQ(count_blocks({make_block(kBlockIf, {}, {make_block(kBlockCmd), make_block(kBlockIf, {}, {make_block(kBlockVar)})})}),
            4);
}

TEST(AlgoBlockJson, MalformedBlocksFail) {
  const char* bad[] = {
      R"({"pos":[0,0]})",                       // no type
      R"({"type":1,"pos":[0]})",                // one coordinate
      R"({"type":1})",                          // no position
      R"({"type":1,"pos":[0,0],"p1":"4"})",     // string for an integer
      R"({"type":1,"pos":[0,0],"mod":1})",      // number for a flag
      R"({"type":1,"pos":[0,0],"m_val":null})", // null for a number
      R"({"type":1,"pos":[0,0],"c_s":5})",      // number for a text
      R"({"type":0,"pos":[0,0],"children":{}})",
  };
  // Each malformed block must throw rather than parse with defaults.
  for (const char* text : bad) EXPECT_ANY_THROW(parse_algo_block(json::parse(text), 1.0f)) << text;

  json deep = json::parse(R"({"type":0,"pos":[0,0]})");
  // Wraps more levels around the seed than kMaxBlockDepth allows.
  for (int i = 0; i < kMaxBlockDepth + 2; ++i) deep = json{{"type", 0}, {"pos", {0, 0}}, {"children", {deep}}};
  EXPECT_ANY_THROW(parse_algo_block(deep, 1.0f));
}

TEST(AlgoBlockJson, FloatsReadAsTheirIntegerAndOutOfRangeNumbersRefused) {
  // Other JSON writers write whole numbers as floats: they read as the integer they name.
  const AlgoBlock b = parse_algo_block(json::parse(R"({"type":1.0,"pos":[0,0],"s_t":2.0,"w_t":-5e2,"p1":-1})"), 1.0f);
  EXPECT_EQ(b.type, kBlockSignal);
  EXPECT_EQ(b.s_t, 2);
  EXPECT_EQ(b.w_t, -500);
  EXPECT_EQ(b.p1, -1);  // nothing chosen yet
  EXPECT_EQ(parse_algo_block(json::parse(R"({"type":0,"pos":[0,0],"p2":65535})"), 1.0f).p2, 65535);
  // A fraction is cut toward zero instead of setting the whole file aside.
  const AlgoBlock cut = parse_algo_block(
      json::parse(R"({"type":4.9,"pos":[0,0],"cv_s":7.9,"cv_mv":-1.5,"w_t":-2.7,"s_t":1.5,"b_cnt":2147483647.9})"), 1.0f);
  EXPECT_EQ(cut.type, kBlockVar);
  EXPECT_EQ(cut.cv_s, 7);
  EXPECT_EQ(cut.cv_mv, -1);
  EXPECT_EQ(cut.w_t, -2);
  EXPECT_EQ(cut.s_t, 1);
  EXPECT_EQ(cut.b_cnt, 2147483647);

  // Values outside the 32-bit range are refused even when a cut would bring them inside, as are
  // values outside a field's own range.
  const char* refused[] = {
      R"({"type":1,"pos":[0,0],"w_t":4294967296})",    // would wrap to 0
      R"({"type":1,"pos":[0,0],"w_t":2147483648.5})",
      R"({"type":1,"pos":[0,0],"w_t":-2147483649.5})",
      R"({"type":4,"pos":[0,0],"cv_s":-2.5})",         // below "nothing chosen" once cut
      R"({"type":1,"pos":[0,0],"w_t":2147483648.0})",
      R"({"type":1,"pos":[0,0],"b_cnt":-2147483649})",
      R"({"type":4294967297,"pos":[0,0]})",
      R"({"type":0,"pos":[0,0],"p2":-2147483648})",    // operands outside their list
      R"({"type":0,"pos":[0,0],"p1":-2})",
      R"({"type":1,"pos":[0,0],"s_p_t":2147483647})",
      R"({"type":1,"pos":[0,0],"s_a_t":65536})",
      R"({"type":2,"pos":[0,0],"w_p_s":-7})",
      R"({"type":4,"pos":[0,0],"cv_s":1e9})",
      R"({"type":4,"pos":[0,0],"cv_mv":-2147483648.0})",
  };
  for (const char* text : refused) EXPECT_ANY_THROW(parse_algo_block(json::parse(text), 1.0f)) << text;
  // JSON text holds no infinity or NaN, but a document built in memory can.
  for (double v : {INFINITY, -INFINITY, NAN}) {
    json j = json::parse(R"({"type":1,"pos":[0,0]})");
    j["w_t"] = v;
    EXPECT_ANY_THROW(parse_algo_block(j, 1.0f)) << v;
  }
}

TEST(AlgoBlockJson, NonFiniteNumbersAreNeverWrittenAsNull) {
  AlgoBlock b;
  b.m_val = std::numeric_limits<double>::quiet_NaN();
  b.s_a_v = std::numeric_limits<double>::infinity();
  b.pos = {std::numeric_limits<float>::infinity(), 1.0f};
  // Non-finite values must be written as something other than null, and they read back as 0.
  const std::string text = algo_block_to_json(b).dump();
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  const AlgoBlock back = parse_algo_block(json::parse(text), 1.0f);
  EXPECT_EQ(back.m_val, 0.0);
  EXPECT_EQ(back.s_a_v, 0.0);
}

TEST(AlgoWindowRecord, DefaultsAndIds) {
  AlgoWindow a, b;
  // Each new AlgoWindow takes the next instance_id.
  EXPECT_EQ(b.instance_id, a.instance_id + 1);
  EXPECT_EQ(a.title, "STRATEGY 1");
  EXPECT_EQ(a.script, "-- Generated script\n");
  EXPECT_STREQ(a.start_at, "00:00");
  EXPECT_STREQ(a.stop_at, "23:59");
  EXPECT_TRUE(a.s_i_o);
  EXPECT_EQ(a.log_sel_anchor_line, -1);
  AlgoVar v;
  EXPECT_STREQ(v.value_text, "0");
}

TEST(TextCut, CutsOnCharacterBoundaries) {
  // Five bytes of text plus the terminator; copy_text cuts only at a whole character.
  char buf[6];
  copy_text(buf, "abcä€");  // a b c (3) + ä (2) = 5 bytes; € would need 3 more
  EXPECT_STREQ(buf, "abcä");
  copy_text(buf, "ab€€");    // ab (2) + € (3) = 5; the second € does not fit
  EXPECT_STREQ(buf, "ab€");
  copy_text(buf, "abcd€");   // the € would straddle the end
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(utf8_prefix("abc", 10), "abc");
  // Slash, colon, space, backslash and the control byte each become an underscore; the dots stay.
  EXPECT_EQ(safe_file_part("A/B: C\\..\x01"), "A_B__C_.._");
}

}  // namespace
