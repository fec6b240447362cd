#pragma once
// Renaming and deleting a strategy's variables so that every block keeps naming the same
// variable: VAR blocks name their target, other operands count the named variables.
#include "strategies/algo_window.h"

#include <string>
#include <vector>

// Every VAR block targeting `old_name` gets `new_name` (through IF children). CMD blocks keep theirs.
void rename_in_blocks(std::vector<AlgoBlock>& blocks, const std::string& old_name, const std::string& new_name);
// rename_in_blocks over the window's blocks, then the script is rebuilt.
void rename_variable(AlgoWindow& window, const std::string& old_name, const std::string& new_name);

// For a deleted variable `number`: a reference to it becomes -1, a later one moves down by one.
void shift_var_ref(int number, int32_t& reference, int first_position);
// VAR blocks targeting `name` get "--" (none when `name` is empty).
void remap_variable_refs(std::vector<AlgoBlock>& blocks, int number, const std::string& name, bool in_prism,
                         bool in_barman);
void delete_variable(AlgoWindow& window, int number, const std::string& name);

// The confirmed deletion of vars[position]: references remapped, the variable erased, the
// script rebuilt. False (nothing changed) when the position is past the end.
bool erase_variable_at(AlgoWindow& window, size_t position);

// Letters, digits and '_' only, no digit first, up to the first blank, at most 63 bytes: "1abc" -> "abc", "a-b c" -> "ab".
std::string sanitize_variable_name(const std::string& text);

// The name input's text after a change, for an edit that began from `before`: typed text is
// sanitized; `before` itself (what Escape puts back) is kept as it is, so that a name read from
// the file in another form ("a-b", "1x") is not renamed by an edit that changed nothing.
std::string typed_variable_name(const std::string& text, const std::string& before);

// The name of vars[index] edited from `old_name` to `new_name`, applied once the edit ends.
// False (nothing changed) when the index is past the end, the variable no longer has `old_name`
// or the name stays the same.
bool commit_variable_name(AlgoWindow& window, size_t index, const std::string& old_name, const std::string& new_name);

// Times keep "0"-"9" and ":" only, at most 15 characters.
std::string filter_time_text(const std::string& text);
