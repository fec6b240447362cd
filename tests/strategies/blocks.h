#pragma once
// Small builders for block chains in tests.
#include "strategies/algo_window.h"

#include <cstring>
#include <functional>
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

inline AlgoVar make_var(const std::string& name, double value = 0.0) {
  AlgoVar v;
  std::strncpy(v.name, name.c_str(), sizeof(v.name) - 1);
  v.value = value;
  return v;
}
