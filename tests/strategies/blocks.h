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
