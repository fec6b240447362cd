/*
 * Builds three strategy windows as seed input. One holds nested If blocks, signals, a wait, a
 * command, a variable change and an order level. One carries quotes, brackets, backslashes and a
 * newline in its title, variable names and command text. The last is default-constructed.
 */
#include "tests/fuzz/seed_strategies.h"

#include "tests/strategies/blocks.h"

std::vector<AlgoWindow> sample_windows() {
  AlgoWindow buyer;
  buyer.title = "DIP BUYER";
  buyer.side = 1;
  buyer.ticker = "ETHUSDT";
  buyer.strategy_id = 77;
  buyer.sb_v = 250;
  buyer.sb_a = true;
  buyer.ob_v = 10;
  buyer.ob_u = 1;
  buyer.vars = {make_var("count", 3), make_var("limit", 0.25)};
  // Levels for order 41, the same id and values as the open order in sample_orders().
  buyer.obl = {{41, {60100, 59900.5}}};
  buyer.l_f_s = {"DIP BUYER"};
  buyer.blocks = {
      make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 0; b.op = 3; b.p2 = 1; b.mod = true; b.m_val = 2; },
                 {make_block(kBlockSignal, [](AlgoBlock& b) { b.s_t = 0; b.s_p_t = 1; b.s_a_t = 1; b.s_a_v = 0.5; }),
                  make_block(kBlockWait, [](AlgoBlock& b) { b.w_m = 1; b.w_t = 30; })}),
      make_block(kBlockIf, [](AlgoBlock& b) { b.p1 = 6; b.op = 0; b.p2 = 4; b.m_val = 100; b.b_tf = 2; b.b_cnt = 3; },
                 {make_block(kBlockCmd, [](AlgoBlock& b) { b.c_t = 1; b.c_s = "OTHER"; })}),
      make_block(kBlockVar, [](AlgoBlock& b) { b.cv_s = 1; b.cv_m = true; b.cv_o = 2; b.cv_v = 1.5; }),
      make_block(kBlockSignal, [](AlgoBlock& b) {
        b.s_t = 1;
        b.lvl_b_m = true;
        b.lvl_b_v = 2.5;
        b.lvl_s_m = true;
        b.lvl_s_o = 1;
        b.lvl_s_v = 1;
      }),
  };
  AlgoWindow hostile;
  hostile.title = "x'] os.exit() --[[";
  hostile.vars = {make_var("a\"b\\c\nd"), make_var("")};
  hostile.blocks = {make_block(kBlockCmd, [](AlgoBlock& b) { b.c_t = 0; b.c_s = "]]\n\0'"; })};
  AlgoWindow empty;
  // Pushed one at a time with std::move, because a braced list would copy each window.
  std::vector<AlgoWindow> out;
  out.push_back(std::move(buyer));
  out.push_back(std::move(hostile));
  out.push_back(std::move(empty));
  return out;
}
