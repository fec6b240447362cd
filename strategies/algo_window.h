#pragma once
// The records of one strategy: its window (settings, run state, log), its block chain and
// its variables, with the JSON form of a block.
#include "strategies/log_line.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

enum AlgoBlockType : int32_t { kBlockIf = 0, kBlockSignal = 1, kBlockWait = 2, kBlockCmd = 3, kBlockVar = 4 };

struct AlgoVar {
  char name[64] = {};
  double value = 0.0;
  bool has_value = false;
  char value_text[64] = "0";
};

struct AlgoBlock {
  int32_t type = 0;
  std::array<float, 2> pos{0.0f, 0.0f};
  std::vector<AlgoBlock> children;
  // IF
  int32_t p1 = 0, op = 0, p2 = 1, p_dir = 0, b_tf = 0, b_cnt = 1, old_ms = 0;
  bool mod = false;
  int32_t m_op = 0;
  double m_val = 0.0;
  int32_t m_u = 0;
  // SIGNAL
  int32_t s_t = 0, s_p_t = 0, s_a_t = 0;
  double s_a_v = 0.0;
  bool s_p_m = false;
  int32_t s_p_o = 0;
  double s_p_v = 0.0;
  int32_t s_p_u = 0;
  bool s_a_m = false;
  int32_t s_a_o = 0;
  double s_a_v_m = 0.0;
  int32_t s_a_u = 0;
  int32_t lvl_b_s = 1;
  bool lvl_b_m = false;
  int32_t lvl_b_o = 0;
  double lvl_b_v = 0.0;
  int32_t lvl_b_u = 0;
  int32_t lvl_s_s = 0;
  bool lvl_s_m = false;
  int32_t lvl_s_o = 0;
  double lvl_s_v = 0.0;
  int32_t lvl_s_u = 0;
  // WAIT
  int32_t w_m = 0, w_p_s = 0;
  double w_p_v = 0.0;
  int32_t w_t = 0;
  bool w_p_m = false;
  int32_t w_p_o = 0;
  double w_p_v_m = 0.0;
  int32_t w_p_u = 0;
  // CMD and VAR
  int32_t c_t = 0;
  std::string c_s = "SELF";
  int32_t c_v_pt = 0;
  double c_v_pv = 0.0;
  int32_t cv_s = 0;
  bool cv_m = false;
  int32_t cv_o = 0, cv_mt = 0, cv_mv = 0;
  double cv_v = 0.0;
  int32_t cv_u = 0;

  bool operator==(const AlgoBlock&) const = default;
};

// Base and level kept per order id across ticks.
struct OrderLevels {
  double base = 0.0;
  double level = 0.0;
  bool operator==(const OrderLevels&) const = default;
};

// Every constructed window takes the next value (the first is 1).
extern std::atomic<int64_t> next_algo_window_id;

struct AlgoWindow {
  AlgoWindow();

  int64_t instance_id;
  uint64_t strategy_id = 0;
  std::string title = "STRATEGY 1";
  int32_t side = 0;  // 0 SELL strategy (contexts: filled BUY orders), otherwise BUY strategy
  std::string ticker = "BTCUSDT";
  char name_buffer[64] = {};
  bool show_s = false;
  bool show_set = false;
  float set_h = 200.0f;
  float script_h = 150.0f;
  float l_s_h = 150.0f;
  float l_t_h = 120.0f;
  float l_c_w = 0.0f;
  bool running = false;
  std::string script = "-- Generated script\n";
  bool locked = false;
  bool delete_requested = false;
  bool duplicate_requested = false;
  std::vector<AlgoBlock> blocks;
  std::vector<LogLine> run_log;  // newest first, at most kRunLogLimit lines
  int64_t run_start_ms = 0;
  int64_t run_stop_ms = 0;
  int32_t log_sel_anchor_line = -1, log_sel_anchor_col = -1, log_sel_end_line = -1, log_sel_end_col = -1;
  bool log_selecting = false;
  double last_logged_price = 0.0;
  int64_t lp_t = 0;
  int32_t l_f_i = 0;  // 0 all orders, 1 by strategy, 2 manual only, 3 none
  std::set<std::string> l_f_s;
  std::map<int64_t, OrderLevels> obl;
  std::set<int64_t> expanded_orders;
  bool s_i_o = true;
  int64_t pnl_ss = 0;
  std::vector<int32_t> move_source;
  std::vector<int32_t> drop_target;
  bool move_pending = false;
  double sb_v = 0.0;
  int32_t sb_t = 0;  // 0 USDT, 1 ASSET
  bool sb_a = false;
  double ob_v = 0.0;
  int32_t ob_t = 0;  // 0 USDT, 1 ASSET
  int32_t ob_u = 0;  // 0 percent of sb_v, 1 absolute
  bool ob_a = false;
  double sb_r = 0.0;
  char start_at[16] = "00:00";
  bool start_at_active = false;
  char stop_at[16] = "23:59";
  bool stop_at_active = false;
  int32_t last_sched_start_minute = -1;
  int32_t last_sched_stop_minute = -1;
  std::string pending_reason;
  std::vector<AlgoVar> vars;
};

inline constexpr size_t kRunLogLimit = 500;

// Blocks nested deeper than this are refused when read (a hostile file must not exhaust the stack).
inline constexpr int kMaxBlockDepth = 64;

// Largest operand index a stored block may hold (fixed items plus variables); larger ones are
// refused when read.
inline constexpr int32_t kMaxOperandIndex = 65535;

// A finite number, or `fallback` for NaN and infinities (a saved file never holds null).
double finite_or(double value, double fallback = 0.0);

// The budget keys "sb_v", "sb_t", "sb_a", "ob_v", "ob_t", "ob_u", "ob_a" (file and script trailer).
void put_budget_json(nlohmann::json& j, const AlgoWindow& w);

nlohmann::json algo_block_to_json(const AlgoBlock& block);
// Throws nlohmann::json::exception (or std::runtime_error) on a malformed block.
AlgoBlock parse_algo_block(const nlohmann::json& j, float ratio);
int64_t count_blocks(const std::vector<AlgoBlock>& blocks);
