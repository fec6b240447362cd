#pragma once
// The item lists the block rows offer, and how an item of a coloured list is drawn. Stored
// operands are positions in these lists; the script generator and the variable renumbering
// read the same positions.
#include "strategies/algo_window.h"

#include <array>
#include <string>
#include <vector>

// Names of the variables with a non-empty name, in order (the numbering of variable references).
std::vector<std::string> named_variables(const AlgoWindow& window);
// The number references give the variable at `position` of vars: the named variables before it
// (all of them for vars.size()).
int variable_number(const AlgoWindow& window, size_t position);

std::vector<std::string> if_left_items(const AlgoWindow& window, bool in_barman);
std::vector<std::string> if_right_items(const AlgoWindow& window, bool in_barman);
std::vector<std::string> signal_price_items(const AlgoWindow& window, bool in_prism, bool in_barman);
std::vector<std::string> signal_amount_items(const AlgoWindow& window);
std::vector<std::string> wait_price_items(const AlgoWindow& window, bool in_prism);
std::vector<std::string> var_source_items(const AlgoWindow& window, bool in_barman);
// "SELF", then every strategy title in tab order.
std::vector<std::string> command_target_items(const std::vector<AlgoWindow>& strategies);

namespace OperandLists {
inline const std::vector<std::string> kCompare{">", "<", "=", ">=", "<="};
inline const std::vector<std::string> kDirection{"LONG", "SHORT"};
inline const std::vector<std::string> kBarmanTimeframe{"5m", "15m", "30m", "1h", "4h", "1d", "ANY"};
inline const std::vector<std::string> kSignalType{"OPEN SELL ORDER", "OPEN BUY ORDER", "SET LEVEL"};
inline const std::vector<std::string> kLevelBase{"CURRENT PRICE", "ORDER PRICE"};
inline const std::vector<std::string> kLevelSource{"CURRENT PRICE", "ORDER PRICE", "BASE"};
inline const std::vector<std::string> kWaitMode{"PRICE", "TIME"};
inline const std::vector<std::string> kCommand{"RUN", "STOP"};
inline const std::vector<std::string> kValueType{"VAR", "VALUE"};
inline const std::vector<std::string> kModifierOp{"+", "-"};
inline const std::vector<std::string> kVarModifierOp{"+", "-", "*", "/"};
inline const std::vector<std::string> kUnit{"%", "NUM"};
inline const std::vector<std::string> kBudgetTicker{"USDT", "ASSET"};
inline const std::vector<std::string> kSide{"SELL", "BUY"};
}  // namespace OperandLists

// Where the variables start in each list (the numbered references of a variable deletion).
namespace VarListStart {
inline int if_left(bool in_barman) { return in_barman ? 10 : 8; }
inline int if_right(bool in_barman) { return in_barman ? 9 : 7; }
inline int signal_price(bool in_prism, bool in_barman) { return 3 + (in_prism ? 1 : 0) + (in_barman ? 2 : 0); }
inline int signal_amount() { return 3; }
inline int wait_price(bool in_prism) { return in_prism ? 3 : 2; }
inline int var_source(bool in_barman) { return in_barman ? 9 : 7; }
}  // namespace VarListStart

struct OperandStyle {
  std::string text;                  // as drawn: the item, or "● " and the item when coloured
  std::array<float, 4> colour{1, 1, 1, 1};
};

// One item of a combo: "--" in white outside the list; with `colored` off the item in
// `plain_colour` (white when null); with it on, coloured by what the item names.
OperandStyle operand_item_style(int index, const std::vector<std::string>& items, bool colored,
                                const float* plain_colour);
