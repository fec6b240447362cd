#include "strategies/block_checks.h"

#include "strategies/node_chain_editor.h"
#include "strategies/operand_lists.h"
#include "strategies/run_log.h"

#include <cstring>

namespace {

constexpr int32_t kStratBudgetLeft = 6, kOrderBudgetLeft = 7;     // IF left operand
constexpr int32_t kStratBudgetRight = 5, kOrderBudgetRight = 6;   // IF right operand, VAR sources
constexpr int32_t kPrism = 4, kBarman = 5;

bool budget_operand_off(int32_t value, int32_t strat, int32_t order, const AlgoWindow& w) {
  return (value == strat && !w.sb_a) || (value == order && !w.ob_a);
}

std::string_view var_name(const AlgoVar& v) { return {v.name, strnlen(v.name, sizeof(v.name))}; }

// What a block is checked against: the number of named variables (the end of every operand
// list) and the branch the block is in (where the variables start).
struct Lists {
  const AlgoWindow& w;
  int named;
  bool in_prism, in_barman;
  // An operand that is not an item of its list: -1 (its variable was deleted) or past the end.
  bool outside(int32_t value, int first_variable) const { return value < 0 || value >= first_variable + named; }
};

bool names_a_variable(const AlgoWindow& w, const std::string& target) {
  if (target.empty()) return false;
  for (const AlgoVar& v : w.vars)
    if (var_name(v) == target) return true;
  return false;
}

bool block_incomplete(const AlgoBlock& b, const Lists& l) {
  const AlgoWindow& w = l.w;
  switch (b.type) {
    case kBlockIf:
      if (l.outside(b.p1, VarListStart::if_left(l.in_barman))) return true;
      if (b.p1 == kPrism || b.p1 == kBarman) return false;
      return l.outside(b.p2, VarListStart::if_right(l.in_barman)) ||
             budget_operand_off(b.p1, kStratBudgetLeft, kOrderBudgetLeft, w) ||
             budget_operand_off(b.p2, kStratBudgetRight, kOrderBudgetRight, w);
    case kBlockSignal:
      if (b.s_t != 0 && b.s_t != 1) return false;
      return l.outside(b.s_p_t, VarListStart::signal_price(l.in_prism, l.in_barman)) ||
             l.outside(b.s_a_t, VarListStart::signal_amount()) || (b.s_a_t == 2 && !w.ob_a);
    case kBlockWait: return b.w_m == 0 && l.outside(b.w_p_s, VarListStart::wait_price(l.in_prism));
    case kBlockVar: {
      // "--" (its variable was deleted), "SELF" (none existed) or a name no variable has.
      if (!names_a_variable(w, b.c_s)) return true;
      const int first = VarListStart::var_source(l.in_barman);
      if (b.c_v_pt == 0 &&
          (l.outside(b.cv_s, first) || budget_operand_off(b.cv_s, kStratBudgetRight, kOrderBudgetRight, w)))
        return true;
      return b.cv_m && b.cv_mt == 0 &&
             (l.outside(b.cv_mv, first) || budget_operand_off(b.cv_mv, kStratBudgetRight, kOrderBudgetRight, w));
    }
    default: return false;
  }
}

}  // namespace

bool validate_blocks(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window, bool in_prism, bool in_barman) {
  const Lists lists{window, variable_number(window, window.vars.size()), in_prism, in_barman};
  for (const AlgoBlock& b : blocks) {
    if (block_incomplete(b, lists)) return true;
    if (b.type == kBlockIf && !b.children.empty() &&
        validate_blocks(b.children, window, in_prism || b.p1 == kPrism, in_barman || b.p1 == kBarman))
      return true;
  }
  return false;
}

bool has_incomplete_blocks(const AlgoWindow& window) { return validate_blocks(window.blocks, window, false, false); }

bool title_taken_by_other(const AlgoWindow& window, const std::vector<AlgoWindow>& strategies) {
  for (const AlgoWindow& other : strategies)
    if (other.instance_id != window.instance_id && same_log_file(other.title, window.title)) return true;
  return false;
}

bool variable_name_invalid(const AlgoWindow& window, size_t index) {
  if (index >= window.vars.size()) return false;
  const std::string_view name = var_name(window.vars[index]);
  if (name.empty()) return true;
  for (size_t j = 0; j < window.vars.size(); ++j)
    if (j != index && var_name(window.vars[j]) == name) return true;
  return false;
}

bool has_bad_variable_names(const AlgoWindow& window) {
  for (size_t i = 0; i < window.vars.size(); ++i)
    if (variable_name_invalid(window, i)) return true;
  return false;
}

RunCheck first_failing_run_check(const AlgoWindow& window, const std::vector<AlgoWindow>& strategies) {
  if (title_taken_by_other(window, strategies)) return RunCheck::kDuplicateName;
  if (window.title.empty()) return RunCheck::kEmptyName;
  if (has_bad_variable_names(window)) return RunCheck::kBadVariables;
  if (has_incomplete_blocks(window)) return RunCheck::kIncompleteBlocks;
  return RunCheck::kOk;
}

const char* run_check_message(RunCheck check) {
  switch (check) {
    case RunCheck::kDuplicateName: return "Error: Strategy name already exists";
    case RunCheck::kEmptyName: return "Error: Strategy name is empty";
    case RunCheck::kBadVariables: return "Error: Duplicate or empty variable names";
    case RunCheck::kIncompleteBlocks: return "Error: Incomplete logic blocks on canvas";
    case RunCheck::kOk: break;
  }
  return "";
}

bool NodeChainEditor::has_incomplete_blocks(const AlgoWindow& window) { return ::has_incomplete_blocks(window); }
