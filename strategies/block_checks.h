#pragma once
// Whether a strategy may start: its name, its variables and its blocks. The Strategies page's
// run button and the trading desk ask the same questions.
#include "strategies/algo_window.h"

#include <vector>

// True when the first failing block is found: an operand outside its list (-1 when its variable
// was deleted, or past the end), a budget operand while that budget is off, or a VAR block whose
// target is no variable's name.
bool validate_blocks(const std::vector<AlgoBlock>& blocks, const AlgoWindow& window, bool in_prism, bool in_barman);
bool has_incomplete_blocks(const AlgoWindow& window);

// The run checks in the order they are asked.
enum class RunCheck { kOk, kDuplicateName, kEmptyName, kBadVariables, kIncompleteBlocks };

// The first failing check of `window` among the workspace `strategies` (it may be one of them).
RunCheck first_failing_run_check(const AlgoWindow& window, const std::vector<AlgoWindow>& strategies);
// The tooltip text of a failing check; "" for kOk.
const char* run_check_message(RunCheck check);

// Another strategy (another instance id) carries the same title, or one that logs into the same
// file.
bool title_taken_by_other(const AlgoWindow& window, const std::vector<AlgoWindow>& strategies);
// A variable name is empty or equal (on at most 64 characters) to another's.
bool variable_name_invalid(const AlgoWindow& window, size_t index);
bool has_bad_variable_names(const AlgoWindow& window);
