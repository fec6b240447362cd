#include "strategies/variable_edits.h"

#include "strategies/operand_lists.h"
#include "strategies/script_generator.h"
#include "strategies/text_cut.h"

#include <cstring>

void rename_in_blocks(std::vector<AlgoBlock>& blocks, const std::string& old_name, const std::string& new_name) {
  for (AlgoBlock& b : blocks) {
    if (b.type == kBlockVar && b.c_s == old_name) b.c_s = new_name;
    if (!b.children.empty()) rename_in_blocks(b.children, old_name, new_name);
  }
}

void rename_variable(AlgoWindow& window, const std::string& old_name, const std::string& new_name) {
  rename_in_blocks(window.blocks, old_name, new_name);
  window.script = ScriptGenerator::generate(window.blocks, window);
}

void shift_var_ref(int number, int32_t& reference, int first_position) {
  if (reference < first_position) return;
  const int d = reference - first_position;
  if (d == number) reference = -1;
  else if (d > number) --reference;
}

void remap_variable_refs(std::vector<AlgoBlock>& blocks, int number, const std::string& name, bool in_prism,
                         bool in_barman) {
  for (AlgoBlock& b : blocks) {
    switch (b.type) {
      case kBlockIf:
        shift_var_ref(number, b.p1, VarListStart::if_left(in_barman));
        shift_var_ref(number, b.p2, VarListStart::if_right(in_barman));
        break;
      case kBlockSignal:
        if (b.s_t == 0 || b.s_t == 1) {
          shift_var_ref(number, b.s_p_t, VarListStart::signal_price(in_prism, in_barman));
          shift_var_ref(number, b.s_a_t, VarListStart::signal_amount());
        }
        break;
      case kBlockWait:
        if (b.w_m == 0) shift_var_ref(number, b.w_p_s, VarListStart::wait_price(in_prism));
        break;
      case kBlockVar:
        if (b.c_s == name) b.c_s = "--";
        shift_var_ref(number, b.cv_s, VarListStart::var_source(in_barman));
        shift_var_ref(number, b.cv_mv, VarListStart::var_source(in_barman));
        break;
      default: break;
    }
    if (!b.children.empty()) {
      const bool prism = in_prism || (b.type == kBlockIf && b.p1 == 4);
      const bool barman = in_barman || (b.type == kBlockIf && b.p1 == 5);
      remap_variable_refs(b.children, number, name, prism, barman);
    }
  }
}

void delete_variable(AlgoWindow& window, int number, const std::string& name) {
  remap_variable_refs(window.blocks, number, name, false, false);
  window.script = ScriptGenerator::generate(window.blocks, window);
}

bool erase_variable_at(AlgoWindow& window, size_t position) {
  if (position >= window.vars.size()) return false;
  AlgoVar& v = window.vars[position];
  v.name[sizeof(v.name) - 1] = '\0';
  const std::string name = v.name;
  int number = 0;
  for (size_t i = 0; i < position; ++i)
    if (window.vars[i].name[0] != '\0') ++number;
  if (!name.empty()) delete_variable(window, number, name);
  window.vars.erase(window.vars.begin() + static_cast<long>(position));
  window.script = ScriptGenerator::generate(window.blocks, window);
  return true;
}

std::string sanitize_variable_name(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t') break;  // a name has no blanks: what follows one is not taken
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (letter || (digit && !out.empty())) out.push_back(c);
    if (out.size() == 63) break;
  }
  return out;
}

void commit_variable_name(AlgoWindow& window, size_t index, const std::string& old_name) {
  if (index >= window.vars.size()) return;
  const std::string name = window.vars[index].name;
  if (old_name.empty() || name.empty() || name == old_name) return;
  for (size_t j = 0; j < window.vars.size(); ++j)
    if (j != index && name == window.vars[j].name) return;
  rename_variable(window, old_name, name);
}

std::string filter_time_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == ':') out.push_back(c);
    if (out.size() == 15) break;
  }
  return out;
}
