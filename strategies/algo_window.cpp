#include "strategies/algo_window.h"

#include "strategies/json_integer.h"

#include <cmath>
#include <stdexcept>

std::atomic<int64_t> next_algo_window_id{1};

AlgoWindow::AlgoWindow() : instance_id(next_algo_window_id.fetch_add(1)) {}

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

void put_budget_json(nlohmann::json& j, const AlgoWindow& w) {
  j["sb_v"] = finite_or(w.sb_v);
  j["sb_t"] = w.sb_t;
  j["sb_a"] = w.sb_a;
  j["ob_v"] = finite_or(w.ob_v);
  j["ob_t"] = w.ob_t;
  j["ob_u"] = w.ob_u;
  j["ob_a"] = w.ob_a;
}

namespace {

using json = nlohmann::json;

// Every block field with its key, in one table for the writer and the reader.
template <class F>
void for_each_field(AlgoBlock& b, F&& f) {
  f("p1", b.p1, 0);
  f("p_dir", b.p_dir, 0);
  f("b_tf", b.b_tf, 0);
  f("b_cnt", b.b_cnt, 1);
  f("op", b.op, 0);
  f("p2", b.p2, 0);
  f("old_ms", b.old_ms, 0);
  f("mod", b.mod, false);
  f("m_op", b.m_op, 0);
  f("m_val", b.m_val, 0.0);
  f("m_u", b.m_u, 0);
  f("s_t", b.s_t, 0);
  f("s_p_t", b.s_p_t, 0);
  f("s_a_t", b.s_a_t, 0);
  f("s_a_v", b.s_a_v, 0.0);
  f("s_p_m", b.s_p_m, false);
  f("s_p_o", b.s_p_o, 0);
  f("s_p_v", b.s_p_v, 0.0);
  f("s_p_u", b.s_p_u, 0);
  f("s_a_m", b.s_a_m, false);
  f("s_a_o", b.s_a_o, 0);
  f("s_a_v_m", b.s_a_v_m, 0.0);
  f("s_a_u", b.s_a_u, 0);
  f("lvl_b_s", b.lvl_b_s, 1);
  f("lvl_b_m", b.lvl_b_m, false);
  f("lvl_b_o", b.lvl_b_o, 0);
  f("lvl_b_v", b.lvl_b_v, 0.0);
  f("lvl_b_u", b.lvl_b_u, 0);
  f("lvl_s_s", b.lvl_s_s, 0);
  f("lvl_s_m", b.lvl_s_m, false);
  f("lvl_s_o", b.lvl_s_o, 0);
  f("lvl_s_v", b.lvl_s_v, 0.0);
  f("lvl_s_u", b.lvl_s_u, 0);
  f("w_m", b.w_m, 0);
  f("w_p_s", b.w_p_s, 0);
  f("w_p_v", b.w_p_v, 0.0);
  f("w_t", b.w_t, 0);
  f("w_p_m", b.w_p_m, false);
  f("w_p_o", b.w_p_o, 0);
  f("w_p_v_m", b.w_p_v_m, 0.0);
  f("w_p_u", b.w_p_u, 0);
  f("c_t", b.c_t, 0);
  f("c_s", b.c_s, std::string("SELF"));
  f("c_v_pt", b.c_v_pt, 0);
  f("c_v_pv", b.c_v_pv, 0.0);
  f("cv_s", b.cv_s, 0);
  f("cv_m", b.cv_m, false);
  f("cv_o", b.cv_o, 0);
  f("cv_mt", b.cv_mt, 0);
  f("cv_mv", b.cv_mv, 0);
  f("cv_v", b.cv_v, 0.0);
  f("cv_u", b.cv_u, 0);
}

template <class T>
void read_field(const json& j, const char* key, T& field, const T& fallback) {
  auto it = j.find(key);
  if (it == j.end()) {
    field = fallback;
    return;
  }
  if constexpr (std::is_same_v<T, int32_t>) {
    field = json_integer<int32_t>(*it, key);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!it->is_number()) throw std::runtime_error(std::string("block field ") + key + " is not a number");
    field = it->template get<double>();
    if (!std::isfinite(field)) throw std::runtime_error(std::string("block field ") + key + " is not finite");
  } else {
    field = it->template get<T>();  // throws on a value of another kind
  }
}

// Operand fields index a combo list: its fixed items, then the strategy's variables. -1 is
// "nothing chosen"; an index past any list the editor can make is a damaged block.
void check_operands(const AlgoBlock& b) {
  const std::pair<const char*, int32_t> operands[] = {{"p1", b.p1},       {"p2", b.p2},       {"s_p_t", b.s_p_t},
                                                      {"s_a_t", b.s_a_t}, {"w_p_s", b.w_p_s}, {"cv_s", b.cv_s},
                                                      {"cv_mv", b.cv_mv}};
  for (const auto& [key, value] : operands)
    if (value < -1 || value > kMaxOperandIndex)
      throw std::runtime_error(std::string("block field ") + key + " is out of its list's range");
}

AlgoBlock parse_block_at(const json& j, float ratio, int depth) {
  if (depth > kMaxBlockDepth) throw std::runtime_error("blocks nested too deep");
  if (!j.is_object()) throw std::runtime_error("block is not an object");
  AlgoBlock b;
  auto type = j.find("type");
  if (type == j.end()) throw std::runtime_error("block without type");
  b.type = json_integer<int32_t>(*type, "type");
  auto pos = j.find("pos");
  if (pos == j.end() || !pos->is_array() || pos->size() != 2 || !(*pos)[0].is_number() || !(*pos)[1].is_number())
    throw std::runtime_error("block without position");
  b.pos = {static_cast<float>((*pos)[0].get<double>() * ratio), static_cast<float>((*pos)[1].get<double>() * ratio)};
  if (!std::isfinite(b.pos[0]) || !std::isfinite(b.pos[1])) throw std::runtime_error("block position not finite");
  for_each_field(b, [&](const char* key, auto& field, auto fallback) { read_field(j, key, field, fallback); });
  check_operands(b);
  if (b.type == kBlockCmd && b.c_t == 2) b.type = kBlockVar;  // the older form of a VAR block
  auto children = j.find("children");
  if (children != j.end()) {
    if (!children->is_array()) throw std::runtime_error("block children are not a list");
    for (const json& child : *children) b.children.push_back(parse_block_at(child, ratio, depth + 1));
  }
  return b;
}

}  // namespace

nlohmann::json algo_block_to_json(const AlgoBlock& block) {
  json j = json::object();
  j["type"] = block.type;
  j["pos"] = json::array({finite_or(static_cast<double>(block.pos[0])), finite_or(static_cast<double>(block.pos[1]))});
  for_each_field(const_cast<AlgoBlock&>(block), [&](const char* key, auto& field, auto) {
    if constexpr (std::is_same_v<std::decay_t<decltype(field)>, double>)
      j[key] = finite_or(field);
    else
      j[key] = field;
  });
  if (!block.children.empty()) {
    json children = json::array();
    for (const AlgoBlock& child : block.children) children.push_back(algo_block_to_json(child));
    j["children"] = std::move(children);
  }
  return j;
}

AlgoBlock parse_algo_block(const nlohmann::json& j, float ratio) { return parse_block_at(j, ratio, 0); }

int64_t count_blocks(const std::vector<AlgoBlock>& blocks) {
  int64_t n = 0;
  for (const AlgoBlock& b : blocks) n += 1 + count_blocks(b.children);
  return n;
}
