#include "strategies/variable_edits.h"

#include "strategies/operand_lists.h"
#include "strategies/script_generator.h"
#include "strategies/text_cut.h"

#include <cstring>
#include <string_view>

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

namespace {

// Calls `shift(reference, first_position)` for every numbered variable reference of the chain and
// `target(c_s)` for every VAR block's target, with the positions of the branch each block is in.
template <typename Shift, typename Target>
void for_each_var_ref(std::vector<AlgoBlock>& blocks, bool in_prism, bool in_barman, const Shift& shift,
                      const Target& target) {
  for (AlgoBlock& b : blocks) {
    switch (b.type) {
      case kBlockIf:
        shift(b.p1, VarListStart::if_left(in_barman));
        shift(b.p2, VarListStart::if_right(in_barman));
        break;
      case kBlockSignal:
        if (b.s_t == 0 || b.s_t == 1) {
          shift(b.s_p_t, VarListStart::signal_price(in_prism, in_barman));
          shift(b.s_a_t, VarListStart::signal_amount());
        }
        break;
      case kBlockWait:
        if (b.w_m == 0) shift(b.w_p_s, VarListStart::wait_price(in_prism));
        break;
      case kBlockVar:
        target(b.c_s);
        shift(b.cv_s, VarListStart::var_source(in_barman));
        shift(b.cv_mv, VarListStart::var_source(in_barman));
        break;
      default: break;
    }
    if (!b.children.empty()) {
      const bool prism = in_prism || (b.type == kBlockIf && b.p1 == 4);
      const bool barman = in_barman || (b.type == kBlockIf && b.p1 == 5);
      for_each_var_ref(b.children, prism, barman, shift, target);
    }
  }
}

bool name_held_by_other(const AlgoWindow& window, size_t index, const std::string& name) {
  for (size_t j = 0; j < window.vars.size(); ++j)
    if (j != index && name == window.vars[j].name) return true;
  return false;
}

// A variable that got a name takes number `number`: references to it and later ones move up.
void insert_variable_number(std::vector<AlgoBlock>& blocks, int number) {
  for_each_var_ref(
      blocks, false, false,
      [number](int32_t& reference, int first_position) {
        if (reference >= first_position && reference - first_position >= number) ++reference;
      },
      [](std::string&) {});
}

}  // namespace

void remap_variable_refs(std::vector<AlgoBlock>& blocks, int number, const std::string& name, bool in_prism,
                         bool in_barman) {
  for_each_var_ref(
      blocks, in_prism, in_barman, [number](int32_t& reference, int first) { shift_var_ref(number, reference, first); },
      [&name](std::string& target) {
        if (!name.empty() && target == name) target = "--";
      });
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
  if (!name.empty()) delete_variable(window, variable_number(window, position), name);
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

std::string typed_variable_name(const std::string& text, const std::string& before) {
  return text == before ? text : sanitize_variable_name(text);
}

bool commit_variable_name(AlgoWindow& window, size_t index, const std::string& old_name, const std::string& new_name) {
  if (index >= window.vars.size()) return false;
  AlgoVar& v = window.vars[index];
  if (std::string_view(v.name, strnlen(v.name, sizeof v.name)) != old_name) return false;
  copy_text(v.name, new_name);
  const std::string name = v.name;
  if (name == old_name) return false;
  // References count the named variables: one that gains or loses its name enters or leaves
  // that count at its own number, and every reference moves with the variable it names.
  const int number = variable_number(window, index);
  if (old_name.empty()) {
    insert_variable_number(window.blocks, number);
  } else if (name.empty()) {
    // VAR blocks of that name keep it while another variable still has it (an empty name
    // leaves the targets alone).
    remap_variable_refs(window.blocks, number, name_held_by_other(window, index, old_name) ? std::string() : old_name,
                        false, false);
  } else if (!name_held_by_other(window, index, old_name) && !name_held_by_other(window, index, name)) {
    // The VAR blocks follow the name unless that would merge two variables' blocks.
    rename_in_blocks(window.blocks, old_name, name);
  }
  window.script = ScriptGenerator::generate(window.blocks, window);
  return true;
}

std::string filter_time_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == ':') out.push_back(c);
    if (out.size() == 15) break;
  }
  return out;
}
