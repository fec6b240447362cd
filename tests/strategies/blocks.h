#pragma once
// Small builders for block chains in tests.
#include "strategies/algo_window.h"

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

inline AlgoBlock make_block(int32_t type, const std::function<void(AlgoBlock&)>& set = {},
                            std::vector<AlgoBlock> children = {}) {
  AlgoBlock b;
  b.type = type;
  if (type == kBlockSignal) b.s_t = 1;
  if (set) set(b);
  b.children = std::move(children);
  return b;
}

// A failing comparison shows the fields the tests set (and the children), not raw bytes.
inline void PrintTo(const AlgoBlock& b, std::ostream* os) {
  *os << "{type " << b.type << " p1 " << b.p1 << " p2 " << b.p2 << " s_p_t " << b.s_p_t << " s_a_t " << b.s_a_t
      << " w_p_s " << b.w_p_s << " c_s '" << b.c_s << "' cv_s " << b.cv_s << " cv_mv " << b.cv_mv;
  for (const AlgoBlock& child : b.children) {
    *os << ' ';
    PrintTo(child, os);
  }
  *os << '}';
}

inline AlgoVar make_var(const std::string& name, double value = 0.0) {
  AlgoVar v;
  std::strncpy(v.name, name.c_str(), sizeof(v.name) - 1);
  v.value = value;
  return v;
}

// A chain naming variable number `n` (-1: a variable that is gone) in every numbered operand,
// outside and inside a BARMAN branch, and setting `target` with a VAR block.
inline std::vector<AlgoBlock> chain_naming(int n, const std::string& target) {
  auto at = [n](int32_t first) { return n < 0 ? -1 : first + n; };
  return {make_block(kBlockIf, [&](AlgoBlock& x) { x.p1 = at(8); x.p2 = at(7); }),
          make_block(kBlockSignal, [&](AlgoBlock& x) { x.s_p_t = at(3); x.s_a_t = at(3); }),
          make_block(kBlockWait, [&](AlgoBlock& x) { x.w_p_s = at(2); }),
          make_block(kBlockVar, [&](AlgoBlock& x) { x.c_s = target; x.cv_s = at(7); x.cv_m = true; x.cv_mv = at(7); }),
          make_block(kBlockIf, [](AlgoBlock& x) { x.p1 = 5; },
                     {make_block(kBlockIf, [&](AlgoBlock& x) { x.p1 = at(10); x.p2 = at(9); })})};
}
