// The editor's window-free rules: block tree edits, run checks, operand lists, variable edits,
// workspace tab edits.
#include <gtest/gtest.h>

#include "strategies/block_checks.h"
#include "strategies/block_tree.h"
#include "strategies/operand_lists.h"
#include "strategies/variable_edits.h"
#include "strategies/workspace_edits.h"
#include "strategies/run_log.h"
#include "strategies/script_generator.h"
#include "tests/strategies/accounts_fixture.h"
#include "tests/strategies/blocks.h"

#include <cmath>

namespace {

AlgoBlock cmd(const std::string& target) {
  return make_block(kBlockCmd, [&](AlgoBlock& b) { b.c_s = target; });
}
std::vector<std::string> targets(const std::vector<AlgoBlock>& blocks) {
  std::vector<std::string> out;
  for (const AlgoBlock& b : blocks) out.push_back(b.c_s);
  return out;
}

// ---- Drop position ----

struct DropCase {
  const char* name;
  std::array<float, 2> mouse;  // canvas coordinates (origin 0,0, width 400, scale 1)
  BlockPath expected;
};

TEST(DropPosition, FollowsTheRowsAndTheIfHeader) {
  // Rows: WAIT at y 6..34, IF at 34..(34+28+28+14=104) holding one CMD at 62..90, SIGNAL at 104..188.
  std::vector<AlgoBlock> blocks{make_block(kBlockWait), make_block(kBlockIf, {}, {make_block(kBlockCmd)}),
                                make_block(kBlockSignal)};
  const DropCase cases[] = {
      {"upper half of a row goes before it", {50, 10}, {0}},
      {"lower half of a row goes after it", {50, 30}, {1}},
      {"upper half of an IF header goes before the IF", {50, 40}, {1}},
      {"lower half of an IF header becomes its first child", {50, 55}, {1, 0}},
      {"a child's upper half", {60, 65}, {1, 0}},
      {"a child's lower half", {60, 85}, {1, 1}},
      {"the IF's tail below its children appends to them", {60, 98}, {1, -1}},
      {"below the last block appends at the top", {50, 300}, {3}},
      {"beside the blocks appends at the top", {395, 40}, {3}},
  };
  for (const DropCase& c : cases) {
    std::optional<BlockPath> got = drop_position(blocks, {0, 0}, c.mouse, 6, 400, 0, 1.0f);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST(DropPosition, AnEmptyIfTakesTheBlockAsItsChildAndScaleStretchesTheRows) {
  std::vector<AlgoBlock> blocks{make_block(kBlockIf)};
  // Empty IF: header 6..34, tail 34..48; at scale 2 everything doubles.
  EXPECT_EQ(*drop_position(blocks, {0, 0}, {50, 40}, 6, 400, 0, 1.0f), (BlockPath{0, -1}));
  EXPECT_EQ(*drop_position(blocks, {100, 200}, {150, 200 + 12 + 50}, 12, 800, 0, 2.0f), (BlockPath{0, 0}));
  EXPECT_FALSE(drop_position(blocks, {0, 0}, {50, 400}, 6, 400, 1, 1.0f)) << "nothing hit below the top level";
}

TEST(BlockTree, HeightsAndNames) {
  EXPECT_EQ(block_height(make_block(kBlockSignal)), 84);
  EXPECT_EQ(block_height(make_block(kBlockWait)), 28);
  EXPECT_EQ(block_height(make_block(kBlockIf)), 42);
  EXPECT_EQ(block_height(make_block(kBlockIf, {}, {make_block(kBlockSignal), make_block(kBlockIf)})), 28 + 84 + 42 + 14);
  EXPECT_STREQ(block_kind_name(kBlockVar), "VAR");
  EXPECT_STREQ(block_kind_name(9), "?");
}

TEST(BlockTree, NewBlocksStartWithThePaletteDefaults) {
  AlgoWindow w;
  const AlgoBlock signal = new_block(kBlockSignal, w);
  EXPECT_EQ(signal.s_t, 1) << "OPEN BUY ORDER";
  EXPECT_EQ(signal.s_p_t, 0) << "CURRENT PRICE";
  EXPECT_EQ(signal.s_a_t, 0) << "ORDER AMOUNT";
  EXPECT_FALSE(signal.s_p_m || signal.s_a_m);
  EXPECT_EQ(signal.p2, 1);
  EXPECT_EQ(signal.lvl_b_s, 1);
  EXPECT_EQ(signal.b_cnt, 1);
  EXPECT_EQ(new_block(kBlockVar, w).c_s, "SELF");
  w.vars = {make_var("alpha"), make_var("beta")};
  EXPECT_EQ(new_block(kBlockVar, w).c_s, "alpha");
  w.vars = {make_var(""), make_var("beta")};
  EXPECT_EQ(new_block(kBlockVar, w).c_s, "beta") << "an unnamed variable is no target";
  EXPECT_EQ(new_block(kBlockCmd, w).c_s, "SELF");
}

TEST(BlockTree, MoveFollowsTheTargetAndLowersItInTheSameList) {
  struct Case {
    const char* name;
    BlockPath source, target;
    std::vector<std::string> expected;  // top-level targets after the move
    bool changed;
  };
  const Case cases[] = {
      {"first of three after the third lands last", {0}, {3}, {"B", "C", "A"}, true},
      {"third before the first", {2}, {0}, {"C", "A", "B"}, true},
      {"onto its own place", {1}, {1}, {"A", "B", "C"}, false},
      {"out-of-range source", {7}, {0}, {"A", "B", "C"}, false},
      {"negative source", {-1}, {0}, {"A", "B", "C"}, false},
  };
  for (const Case& c : cases) {
    std::vector<AlgoBlock> blocks{cmd("A"), cmd("B"), cmd("C")};
    EXPECT_EQ(move_block(blocks, c.source, c.target), c.changed) << c.name;
    EXPECT_EQ(targets(blocks), c.expected) << c.name;
  }
}

TEST(BlockTree, MovesIntoAndOutOfIfsButNeverIntoItself) {
  std::vector<AlgoBlock> blocks{cmd("A"), make_block(kBlockIf, {}, {cmd("X")}), cmd("B")};
  const std::vector<AlgoBlock> before = blocks;
  EXPECT_FALSE(move_block(blocks, {1}, {1, 0})) << "onto its own child";
  EXPECT_FALSE(move_block(blocks, {1}, {1, -1}));
  EXPECT_EQ(blocks, before);

  ASSERT_TRUE(move_block(blocks, {0}, {1, -1}));  // A into the IF (now at index 0), appended
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(targets(blocks[0].children), (std::vector<std::string>{"X", "A"}));

  ASSERT_TRUE(move_block(blocks, {0, 0}, {2}));  // X out to the end of the top level
  EXPECT_EQ(targets(blocks[0].children), (std::vector<std::string>{"A"}));
  EXPECT_EQ(blocks.back().c_s, "X");
  EXPECT_FALSE(move_block(blocks, {0, 0}, {5, 0})) << "a target path that leads nowhere moves nothing";
  EXPECT_EQ(blocks[0].children.size(), 1u);
}

TEST(BlockTree, NoDropNestsDeeperThanAFileMayHold) {
  // A chain of IFs whose innermost sits at the deepest level the strategies file takes.
  AlgoBlock chain = make_block(kBlockIf);
  for (int i = 0; i < kMaxBlockDepth; ++i) chain = make_block(kBlockIf, {}, {chain});
  std::vector<AlgoBlock> blocks{chain};
  const BlockPath innermost(static_cast<size_t>(kMaxBlockDepth) + 1, 0);
  BlockPath into = innermost;
  into.push_back(-1);
  BlockPath beside = innermost;
  beside.back() = 1;
  const AlgoBlock if_with_child = make_block(kBlockIf, {}, {cmd("C")});

  EXPECT_FALSE(insert_block_at(blocks, into, cmd("X"))) << "one level too deep";
  EXPECT_FALSE(insert_block_at(blocks, beside, if_with_child)) << "its child would be too deep";
  blocks.push_back(if_with_child);
  EXPECT_FALSE(move_block(blocks, {1}, beside)) << "a move is held to the same limit";
  EXPECT_EQ(blocks[1], if_with_child);
  EXPECT_TRUE(insert_block_at(blocks, beside, cmd("Y"))) << "the deepest level itself is fine";
  EXPECT_EQ(count_blocks(blocks), kMaxBlockDepth + 1 + 2 + 1);
  // What the editor lets through, the file reads back.
  EXPECT_EQ(parse_algo_block(algo_block_to_json(blocks[0]), 1.0f), blocks[0]);
}

TEST(BlockTree, EraseAndInsertFollowThePath) {
  std::vector<AlgoBlock> blocks{cmd("A"), make_block(kBlockIf, {}, {cmd("X"), cmd("Y")})};
  for (const BlockPath& bad : {BlockPath{}, BlockPath{-1}, BlockPath{2}, BlockPath{1, 2}, BlockPath{0, 0}, BlockPath{1, -1}})
    EXPECT_FALSE(erase_block_at_path(blocks, bad));
  EXPECT_EQ(count_blocks(blocks), 4);
  EXPECT_TRUE(erase_block_at_path(blocks, {1, 0}));
  EXPECT_EQ(targets(blocks[1].children), (std::vector<std::string>{"Y"}));
  EXPECT_TRUE(insert_block_at(blocks, {1, 0}, cmd("Z")));
  EXPECT_TRUE(insert_block_at(blocks, {1, 9}, cmd("W")));
  EXPECT_EQ(targets(blocks[1].children), (std::vector<std::string>{"Z", "Y", "W"}));
  EXPECT_FALSE(insert_block_at(blocks, {4, 0}, cmd("Q")));
}

// ---- Run checks ----

TEST(RunChecks, AnswerInOrderWithTheirTexts) {
  std::vector<AlgoWindow> ws(2);
  ws[0].title = "ALPHA";
  ws[1].title = "BETA";
  EXPECT_EQ(first_failing_run_check(ws[0], ws), RunCheck::kOk);
  EXPECT_STREQ(run_check_message(RunCheck::kOk), "");

  ws[0].blocks = {make_block(kBlockWait, [](AlgoBlock& b) { b.w_p_s = -1; })};
  EXPECT_EQ(first_failing_run_check(ws[0], ws), RunCheck::kIncompleteBlocks);
  ws[0].vars = {make_var("x"), make_var("x")};
  EXPECT_EQ(first_failing_run_check(ws[0], ws), RunCheck::kBadVariables);
  ws[0].title = "";
  EXPECT_EQ(first_failing_run_check(ws[0], ws), RunCheck::kEmptyName);
  ws[0].title = "BETA";
  EXPECT_EQ(first_failing_run_check(ws[0], ws), RunCheck::kDuplicateName);
  for (const char* shared_log : {"BE TA", "BE/TA", "BE:TA", "BE\\TA"}) {
    ws[1].title = shared_log;
    ws[0].title = "BE_TA";
    EXPECT_EQ(first_failing_run_check(ws[0], ws), RunCheck::kDuplicateName) << shared_log << ": one log file for both";
  }
  EXPECT_STREQ(run_check_message(RunCheck::kDuplicateName), "Error: Strategy name already exists");
  EXPECT_STREQ(run_check_message(RunCheck::kEmptyName), "Error: Strategy name is empty");
  EXPECT_STREQ(run_check_message(RunCheck::kBadVariables), "Error: Duplicate or empty variable names");
  EXPECT_STREQ(run_check_message(RunCheck::kIncompleteBlocks), "Error: Incomplete logic blocks on canvas");
}

TEST(RunChecks, VariableNamesMustBeNamedAndDistinct) {
  AlgoWindow w;
  w.vars = {make_var("a"), make_var(""), make_var("a"), make_var("b")};
  EXPECT_TRUE(variable_name_invalid(w, 0));
  EXPECT_TRUE(variable_name_invalid(w, 1));
  EXPECT_FALSE(variable_name_invalid(w, 3));
  w.vars = {make_var("a"), make_var("b")};
  EXPECT_FALSE(has_bad_variable_names(w));
}

TEST(RunChecks, IncompleteBlocks) {
  struct Case {
    const char* name;
    AlgoBlock block;
    bool sb_a, ob_a;
    bool incomplete;
  };
  auto b = [](int32_t type, std::function<void(AlgoBlock&)> set) { return make_block(type, set); };
  const Case cases[] = {
      {"complete IF", b(kBlockIf, {}), false, false, false},
      {"IF left operand gone", b(kBlockIf, [](AlgoBlock& x) { x.p1 = -1; }), false, false, true},
      {"IF right operand gone", b(kBlockIf, [](AlgoBlock& x) { x.p2 = -1; }), false, false, true},
      {"IF PRISM ignores the right operand", b(kBlockIf, [](AlgoBlock& x) { x.p1 = 4; x.p2 = -1; }), false, false, false},
      {"IF BARMAN ignores the right operand", b(kBlockIf, [](AlgoBlock& x) { x.p1 = 5; x.p2 = -1; }), false, false, false},
      {"IF ORDER BUDGET left while off", b(kBlockIf, [](AlgoBlock& x) { x.p1 = 7; }), true, false, true},
      {"IF ORDER BUDGET left while on", b(kBlockIf, [](AlgoBlock& x) { x.p1 = 7; }), false, true, false},
      {"IF STRAT BUDGET left while off", b(kBlockIf, [](AlgoBlock& x) { x.p1 = 6; }), false, true, true},
      {"IF STRAT BUDGET right while off", b(kBlockIf, [](AlgoBlock& x) { x.p2 = 5; }), false, true, true},
      {"IF ORDER BUDGET right while off", b(kBlockIf, [](AlgoBlock& x) { x.p2 = 6; }), true, false, true},
      {"SIGNAL price gone", b(kBlockSignal, [](AlgoBlock& x) { x.s_p_t = -1; }), false, false, true},
      {"SIGNAL amount gone", b(kBlockSignal, [](AlgoBlock& x) { x.s_a_t = -1; }), false, false, true},
      {"SIGNAL ORDER BUDGET amount while off", b(kBlockSignal, [](AlgoBlock& x) { x.s_a_t = 2; }), true, false, true},
      {"SET LEVEL has no check", b(kBlockSignal, [](AlgoBlock& x) { x.s_t = 2; x.s_p_t = -1; }), false, false, false},
      {"WAIT price gone", b(kBlockWait, [](AlgoBlock& x) { x.w_p_s = -1; }), false, false, true},
      {"WAIT TIME ignores the price", b(kBlockWait, [](AlgoBlock& x) { x.w_m = 1; x.w_p_s = -1; }), false, false, false},
      {"CMD has no check", b(kBlockCmd, [](AlgoBlock& x) { x.c_s = "--"; }), false, false, false},
      {"complete VAR", b(kBlockVar, [](AlgoBlock& x) { x.c_s = "v"; }), false, false, false},
      {"VAR of a deleted variable", b(kBlockVar, [](AlgoBlock& x) { x.c_s = "--"; }), false, false, true},
      {"VAR of no variable yet", b(kBlockVar, [](AlgoBlock& x) { x.c_s = "SELF"; }), false, false, true},
      {"VAR of a name no variable has", b(kBlockVar, [](AlgoBlock& x) { x.c_s = "old"; }), false, false, true},
      {"VAR of the unnamed variable", b(kBlockVar, [](AlgoBlock& x) { x.c_s = ""; }), false, false, true},
      {"VAR source gone", b(kBlockVar, [](AlgoBlock& x) { x.c_s = "v"; x.cv_s = -1; }), false, false, true},
      {"VAR STRAT BUDGET source while off", b(kBlockVar, [](AlgoBlock& x) { x.c_s = "v"; x.cv_s = 5; }), false, true, true},
      {"VAR VALUE ignores the source", b(kBlockVar, [](AlgoBlock& x) { x.c_s = "v"; x.c_v_pt = 1; x.cv_s = -1; }), false, false, false},
      {"VAR modifier source gone", b(kBlockVar, [](AlgoBlock& x) { x.c_s = "v"; x.cv_m = true; x.cv_mv = -1; }), false, false, true},
      {"VAR modifier ORDER BUDGET while off", b(kBlockVar, [](AlgoBlock& x) { x.c_s = "v"; x.cv_m = true; x.cv_mv = 6; }), true, false, true},
      {"VAR modifier by value", b(kBlockVar, [](AlgoBlock& x) { x.c_s = "v"; x.cv_m = true; x.cv_mt = 1; x.cv_mv = -1; }), false, false, false},
      // The strategy has one named variable "v" (and an unnamed one): each list ends with it.
      {"IF left operand naming the variable", b(kBlockIf, [](AlgoBlock& x) { x.p1 = 8; x.p2 = 7; }), false, false, false},
      {"IF left operand past its list", b(kBlockIf, [](AlgoBlock& x) { x.p1 = 30; }), false, false, true},
      {"IF right operand past its list", b(kBlockIf, [](AlgoBlock& x) { x.p2 = 8; }), false, false, true},
      {"IF PRISM ignores a right operand past its list", b(kBlockIf, [](AlgoBlock& x) { x.p1 = 4; x.p2 = 8; }), false, false, false},
      {"SIGNAL price past its list", b(kBlockSignal, [](AlgoBlock& x) { x.s_p_t = 4; }), false, false, true},
      {"SIGNAL amount past its list", b(kBlockSignal, [](AlgoBlock& x) { x.s_a_t = 4; }), false, false, true},
      {"WAIT price past its list", b(kBlockWait, [](AlgoBlock& x) { x.w_p_s = 3; }), false, false, true},
      {"VAR source past its list", b(kBlockVar, [](AlgoBlock& x) { x.c_s = "v"; x.cv_s = 8; }), false, false, true},
      {"VAR modifier source past its list", b(kBlockVar, [](AlgoBlock& x) { x.c_s = "v"; x.cv_m = true; x.cv_mv = 8; }), false, false, true},
  };
  for (const Case& c : cases) {
    AlgoWindow w;
    w.vars = {make_var(""), make_var("v")};
    w.sb_a = c.sb_a;
    w.ob_a = c.ob_a;
    w.blocks = {c.block};
    EXPECT_EQ(has_incomplete_blocks(w), c.incomplete) << c.name;
    // The same block inside an IF is found too.
    w.blocks = {make_block(kBlockIf, {}, {make_block(kBlockCmd), c.block})};
    EXPECT_EQ(has_incomplete_blocks(w), c.incomplete) << c.name << " (nested)";
  }
}

// ---- Operand lists ----

TEST(OperandLists, BranchesAndVariablesExtendTheLists) {
  AlgoWindow w;
  w.vars = {make_var("a"), make_var(""), make_var("b")};
  using V = std::vector<std::string>;
  EXPECT_EQ(if_left_items(w, true),
            (V{"CURRENT PRICE", "ORDER PRICE", "ORDER AMOUNT", "LEVEL", "PRISM", "BARMAN", "STRAT BUDGET",
               "ORDER BUDGET", "BARMAN MOVE (%)", "BARMAN VOLATILITY (%)", "a", "b"}));
  EXPECT_EQ(if_right_items(w, false).size(), 9u);
  EXPECT_EQ(signal_price_items(w, true, true),
            (V{"CURRENT PRICE", "ORDER PRICE", "LEVEL", "PRISM PRICE", "BARMAN MOVE (%)", "BARMAN VOLATILITY (%)", "a", "b"}));
  EXPECT_EQ(signal_amount_items(w), (V{"ORDER AMOUNT", "VALUE", "ORDER BUDGET", "a", "b"}));
  EXPECT_EQ(wait_price_items(w, true), (V{"CURRENT PRICE", "VALUE", "PRISM PRICE", "a", "b"}));
  EXPECT_EQ(var_source_items(w, false)[7], "a");
  std::vector<AlgoWindow> ws(2);
  ws[0].title = "ONE";
  ws[1].title = "TWO";
  EXPECT_EQ(command_target_items(ws), (V{"SELF", "ONE", "TWO"}));
  // The variable positions agree with the lists.
  for (bool barman : {false, true}) {
    EXPECT_EQ(if_left_items(w, barman)[static_cast<size_t>(VarListStart::if_left(barman))], "a");
    EXPECT_EQ(if_right_items(w, barman)[static_cast<size_t>(VarListStart::if_right(barman))], "a");
    EXPECT_EQ(var_source_items(w, barman)[static_cast<size_t>(VarListStart::var_source(barman))], "a");
    for (bool prism : {false, true})
      EXPECT_EQ(signal_price_items(w, prism, barman)[static_cast<size_t>(VarListStart::signal_price(prism, barman))], "a");
  }
  EXPECT_EQ(wait_price_items(w, true)[static_cast<size_t>(VarListStart::wait_price(true))], "a");
}

TEST(OperandLists, ItemStyles) {
  const std::vector<std::string> items{"STRAT BUDGET", "LEVEL", "VALUE", "CURRENT PRICE", "BARMAN MOVE (%)",
                                       "SELF", ">=", "myvar", "вЂ“"};
  struct Case {
    int index;
    std::string text;
    std::array<float, 4> colour;
  };
  const std::array<float, 4> purple{0.686f, 0.447f, 0.922f, 1}, blue{0.29f, 0.56f, 0.85f, 1},
      green{0.07f, 0.72f, 0.53f, 1}, orange{0.91f, 0.63f, 0.13f, 1}, white{1, 1, 1, 1};
  const Case cases[] = {
      {0, "● STRAT BUDGET", purple}, {1, "● LEVEL", blue},       {2, "● VALUE", green},
      {3, "● CURRENT PRICE", orange}, {4, "● BARMAN MOVE (%)", orange}, {5, "SELF", white},
      {6, ">=", white},              {7, "● myvar", purple},     {8, "вЂ“", white},
      {-1, "--", white},             {9, "--", white},
  };
  for (const Case& c : cases) {
    const OperandStyle s = operand_item_style(c.index, items, true, nullptr);
    EXPECT_EQ(s.text, c.text) << c.index;
    EXPECT_EQ(s.colour, c.colour) << c.index;
  }
  EXPECT_EQ(operand_item_style(0, items, false, nullptr).text, "STRAT BUDGET") << "plain and white";
  const float plain[3] = {0.91f, 0.63f, 0.13f};
  EXPECT_EQ(operand_item_style(5, items, false, plain).colour, orange);
}

// ---- Variables ----

TEST(Variables, DeletingTheSecondOfThreeRenumbersEveryReference) {
  AlgoWindow w;
  w.vars = {make_var("a"), make_var("b"), make_var("c")};
  // IF left names c (8 + 2), right names b (7 + 1); a VAR block sets b from a (7 + 0);
  // inside a BARMAN branch the positions start two later.
  AlgoBlock top = make_block(kBlockIf, [](AlgoBlock& x) { x.p1 = 10; x.p2 = 8; });
  AlgoBlock set_b = make_block(kBlockVar, [](AlgoBlock& x) { x.c_s = "b"; x.cv_s = 7; x.cv_m = true; x.cv_mv = 9; });
  AlgoBlock in_barman = make_block(kBlockSignal, [](AlgoBlock& x) { x.s_p_t = 3 + 2 + 2; x.s_a_t = 3 + 1; });
  AlgoBlock barman = make_block(kBlockIf, [](AlgoBlock& x) { x.p1 = 5; }, {in_barman});
  AlgoBlock wait = make_block(kBlockWait, [](AlgoBlock& x) { x.w_p_s = 2 + 2; });
  w.blocks = {top, set_b, barman, wait};
  ASSERT_TRUE(erase_variable_at(w, 1));
  ASSERT_EQ(w.vars.size(), 2u);
  EXPECT_EQ(w.blocks[0].p1, 9) << "c moved down by one";
  EXPECT_EQ(w.blocks[0].p2, -1) << "b is gone";
  EXPECT_EQ(w.blocks[1].c_s, "--");
  EXPECT_EQ(w.blocks[1].cv_s, 7) << "a unchanged";
  EXPECT_EQ(w.blocks[1].cv_mv, 8) << "c moved down by one";
  EXPECT_EQ(w.blocks[2].children[0].s_p_t, 6) << "c inside the BARMAN branch";
  EXPECT_EQ(w.blocks[2].children[0].s_a_t, -1) << "b as the amount";
  EXPECT_EQ(w.blocks[3].w_p_s, 3);
  EXPECT_TRUE(has_incomplete_blocks(w));
  EXPECT_FALSE(erase_variable_at(w, 5));
}

TEST(Variables, AnUnnamedVariableChangesNoReference) {
  AlgoWindow w;
  w.vars = {make_var("a"), make_var(""), make_var("c")};
  w.blocks = {make_block(kBlockIf, [](AlgoBlock& x) { x.p1 = 9; })};
  ASSERT_TRUE(erase_variable_at(w, 1));
  EXPECT_EQ(w.blocks[0].p1, 9);
}

TEST(Variables, RenameFollowsVarTargetsOnlyAndNeverMergesTwoVariables) {
  AlgoWindow w;
  w.vars = {make_var("a"), make_var("b")};
  w.blocks = {make_block(kBlockVar, [](AlgoBlock& x) { x.c_s = "a"; }), cmd("a"),
              make_block(kBlockIf, [](AlgoBlock& x) { x.p1 = 8; }, {make_block(kBlockVar, [](AlgoBlock& x) { x.c_s = "b"; })})};
  ASSERT_TRUE(commit_variable_name(w, 0, "a", "b"));  // now equal to the second variable's name
  EXPECT_STREQ(w.vars[0].name, "b");
  EXPECT_EQ(w.blocks[0].c_s, "a") << "a committed duplicate name merges no references";
  ASSERT_TRUE(commit_variable_name(w, 0, "b", "a"));
  EXPECT_EQ(w.blocks[2].children[0].c_s, "b") << "the other variable of that name keeps its blocks";
  ASSERT_TRUE(commit_variable_name(w, 0, "a", "price"));
  EXPECT_EQ(w.blocks[0].c_s, "price");
  EXPECT_EQ(w.blocks[1].c_s, "a") << "CMD targets are not variables";
  EXPECT_EQ(w.blocks[2].p1, 8) << "numbered references still point at it";
  EXPECT_EQ(w.blocks[2].children[0].c_s, "b");
  EXPECT_NE(w.script.find("price"), std::string::npos) << "the script is rebuilt";
}

TEST(Variables, ACommittedNameKeepsEveryReferenceOnItsVariable) {
  struct Case {
    const char* name;
    std::vector<std::string> vars;  // before the edit
    size_t edited;
    std::string typed;
    int number_before;                // the number the chain names before the edit
    std::string target_before;
    int number_after;
    std::string target_after;
  };
  const Case cases[] = {
      {"a emptied and retyped as z, the chain naming b", {"a", "b"}, 0, "z", 1, "b", 1, "b"},
      {"a retyped as z, the chain naming a", {"a", "b"}, 0, "z", 0, "a", 0, "z"},
      {"naming an earlier unnamed variable, the chain naming b", {"", "b"}, 0, "a", 0, "b", 1, "b"},
      {"naming a later unnamed variable, the chain naming b", {"b", ""}, 1, "c", 0, "b", 0, "b"},
      {"emptying a, the chain naming b", {"a", "b"}, 0, "", 1, "b", 0, "b"},
      {"emptying b, the chain naming b", {"a", "b"}, 1, "", 1, "b", -1, "--"},
  };
  for (const Case& c : cases) {
    AlgoWindow w;
    for (const std::string& v : c.vars) w.vars.push_back(make_var(v));
    w.blocks = chain_naming(c.number_before, c.target_before);
    ASSERT_TRUE(commit_variable_name(w, c.edited, c.vars[c.edited], c.typed)) << c.name;
    EXPECT_STREQ(w.vars[c.edited].name, c.typed.c_str()) << c.name;
    EXPECT_EQ(w.blocks, chain_naming(c.number_after, c.target_after)) << c.name;
    EXPECT_EQ(w.script, ScriptGenerator::generate(w.blocks, w)) << c.name;
  }
}

TEST(Variables, ACommitOfAStaleOrUnchangedNameChangesNothing) {
  AlgoWindow w;
  w.vars = {make_var("a"), make_var("b")};
  w.blocks = chain_naming(1, "b");
  const std::vector<AlgoBlock> before = w.blocks;
  EXPECT_FALSE(commit_variable_name(w, 0, "a", "a"));
  EXPECT_FALSE(commit_variable_name(w, 0, "q", "")) << "the variable is no longer named q";
  EXPECT_FALSE(commit_variable_name(w, 2, "", "z")) << "past the end";
  EXPECT_STREQ(w.vars[0].name, "a");
  EXPECT_EQ(w.blocks, before);
}

TEST(Variables, NamesAndTimesKeepTheirCharacters) {
  EXPECT_EQ(sanitize_variable_name("1abc"), "abc");
  EXPECT_EQ(sanitize_variable_name("a-b c"), "ab");
  EXPECT_EQ(sanitize_variable_name("_x9"), "_x9");
  EXPECT_EQ(sanitize_variable_name(std::string(80, 'v')).size(), 63u);
  EXPECT_EQ(filter_time_text("7a:5 "), "7:5");
  EXPECT_EQ(filter_time_text(std::string(20, '1')).size(), 15u);
}

// ---- Workspace ----

TEST(Workspace, NewTitlesTakeTheNextUnusedNumber) {
  std::vector<AlgoWindow> ws(2);
  ws[0].title = "STRATEGY 3";
  ws[1].title = "MINE";
  EXPECT_EQ(next_strategy_title(ws), "STRATEGY 4") << "3 is taken";
  ws[0].title = "STRATEGY_3";
  EXPECT_EQ(next_strategy_title(ws), "STRATEGY 4") << "3 would log into STRATEGY_3's file";
  ws[0].title = "STRATEGY 1";
  EXPECT_EQ(next_strategy_title(ws), "STRATEGY 3");
  EXPECT_EQ(asset_of("BTCUSDT"), "BTC");
  EXPECT_EQ(asset_of("ETHBUSD"), "ETH");
  EXPECT_EQ(asset_of("USDT"), "USDT");
  EXPECT_EQ(asset_of("BTCEUR"), "BTCEUR");
}

TEST(Workspace, DuplicatesAreNumberedOnAndStartClean) {
  std::vector<AlgoWindow> ws(3);
  for (size_t i = 0; i < 3; ++i) ws[i].title = "S" + std::to_string(i);
  ws[0].duplicate_requested = ws[2].duplicate_requested = true;
  ws[0].running = true;
  ws[0].pnl_ss = 5;
  ws[0].obl[1] = {1, 2};
  ws[0].run_log.push_back({"x", {}});
  ws[0].blocks = {cmd("A")};
  EXPECT_TRUE(apply_tab_requests(ws, "", {"ETHUSDT"}));
  ASSERT_EQ(ws.size(), 5u);
  EXPECT_EQ(ws[3].title, "STRATEGY 4");
  EXPECT_EQ(ws[4].title, "STRATEGY 5");
  EXPECT_FALSE(ws[3].running);
  EXPECT_EQ(ws[3].pnl_ss, 0);
  EXPECT_TRUE(ws[3].obl.empty() && ws[3].run_log.empty());
  EXPECT_EQ(ws[3].blocks, ws[0].blocks);
  EXPECT_NE(ws[3].instance_id, ws[0].instance_id);
  EXPECT_NE(ws[3].strategy_id, ws[0].strategy_id);
  EXPECT_FALSE(ws[0].duplicate_requested || ws[2].duplicate_requested);
}

TEST(Workspace, DeletingTheLastLeavesAFreshStrategy) {
  std::vector<AlgoWindow> ws(1);
  ws[0].title = "ONLY";
  ws[0].delete_requested = true;
  EXPECT_TRUE(apply_tab_requests(ws, "", {"ETHUSDT", "BTCUSDT"}));
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0].title, "STRATEGY 1");
  EXPECT_EQ(ws[0].ticker, "ETHUSDT");
  EXPECT_EQ(ws[0].side, 0);
  EXPECT_FALSE(apply_tab_requests(ws, "", {}));
}

class WorkspaceFiles : public AccountsDataTest {};

TEST_F(WorkspaceFiles, DeletingAStrategyKeepsTheLogOfAnotherWithTheSameTitle) {
  append_log_line(kTestOwner, "TWIN", "kept");
  append_log_line(kTestOwner, "GONE", "dropped");
  append_log_line(kTestOwner, "X_Y", "kept too");
  std::vector<AlgoWindow> ws(5);
  ws[0].title = ws[1].title = "TWIN";
  ws[2].title = "GONE";
  ws[3].title = "X Y";  // logs into the file of X_Y
  ws[4].title = "X_Y";
  ws[0].delete_requested = ws[2].delete_requested = ws[3].delete_requested = true;
  EXPECT_TRUE(apply_tab_requests(ws, kTestOwner, {}));
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_EQ(read_log_lines(kTestOwner, "TWIN"), std::vector<std::string>{"kept"});
  EXPECT_TRUE(read_log_lines(kTestOwner, "GONE").empty());
  EXPECT_EQ(read_log_lines(kTestOwner, "X_Y"), std::vector<std::string>{"kept too"});
}

TEST_F(WorkspaceFiles, ACommittedTitleTakesItsLogAndOrdersAlong) {
  append_log_line(kTestOwner, "OLD", "line");
  append_log_line(kTestOwner, "TAKEN", "other");
  std::vector<AlgoWindow> ws(2);
  ws[0].title = "OLD";
  ws[0].strategy_id = 5;
  ws[1].title = "TAKEN";
  std::vector<std::pair<uint64_t, std::string>> renamed;
  auto rename = [&](uint64_t id, const std::string& t) { renamed.emplace_back(id, t); };
  EXPECT_FALSE(commit_title(ws, 0, "OLD", kTestOwner, rename));
  EXPECT_TRUE(commit_title(ws, 0, "NEW", kTestOwner, rename));
  EXPECT_EQ(read_log_lines(kTestOwner, "NEW"), std::vector<std::string>{"line"});
  EXPECT_EQ(renamed.back(), (std::pair<uint64_t, std::string>{5, "NEW"}));
  // A title whose log file another strategy has is refused: neither log is replaced or left
  // behind, and a later rename still takes this one's log along.
  for (const char* taken : {"TAKEN_", "TAKEN ", "TAKEN/", "TAKEN:", "TAKEN\\"}) {
    ws[1].title = taken;
    EXPECT_FALSE(commit_title(ws, 0, "TAKEN_", kTestOwner, rename)) << taken;
    EXPECT_EQ(ws[0].title, "NEW") << taken;
  }
  ws[1].title = "TAKEN";
  EXPECT_FALSE(commit_title(ws, 0, "TAKEN", kTestOwner, rename));
  EXPECT_EQ(renamed.size(), 1u) << "no orders follow a refused title";
  EXPECT_EQ(read_log_lines(kTestOwner, "TAKEN"), std::vector<std::string>{"other"}) << "another's log is never replaced";
  EXPECT_TRUE(commit_title(ws, 0, "NEWER", kTestOwner, rename));
  EXPECT_EQ(read_log_lines(kTestOwner, "NEWER"), std::vector<std::string>{"line"}) << "nor is this one lost";
  // An empty title is refused like a taken one (an empty title has no log file to carry the log
  // to); a title of blanks is a title.
  EXPECT_FALSE(commit_title(ws, 0, "", kTestOwner, rename));
  EXPECT_EQ(ws[0].title, "NEWER");
  EXPECT_EQ(renamed.size(), 2u) << "no orders follow a refused title";
  EXPECT_TRUE(commit_title(ws, 0, "LAST", kTestOwner, rename));
  EXPECT_EQ(read_log_lines(kTestOwner, "LAST"), std::vector<std::string>{"line"}) << "the log follows past an empty try";
  EXPECT_TRUE(commit_title(ws, 0, " ", kTestOwner, rename));
  EXPECT_EQ(read_log_lines(kTestOwner, " "), std::vector<std::string>{"line"});
}

TEST(Workspace, TabsReorderByTheirLeftEdge) {
  std::vector<AlgoWindow> ws(3);
  std::vector<TabPlace> tabs{{ws[0].instance_id, 0}, {ws[1].instance_id, 100}, {ws[2].instance_id, 200}};
  EXPECT_FALSE(reorder_by_tabs(ws, tabs));
  const int64_t third = ws[2].instance_id;
  tabs[2].left = -5;  // dragged to the front
  EXPECT_TRUE(reorder_by_tabs(ws, tabs));
  EXPECT_EQ(ws[0].instance_id, third);
  tabs.pop_back();
  EXPECT_FALSE(reorder_by_tabs(ws, tabs)) << "a record missing: no reorder";
}

}  // namespace
