#include "strategies/operand_lists.h"

#include <cstring>
#include <set>

namespace {

void append(std::vector<std::string>& list, const std::vector<std::string>& more) {
  list.insert(list.end(), more.begin(), more.end());
}

void append_barman(std::vector<std::string>& list, bool in_barman) {
  if (in_barman) append(list, {"BARMAN MOVE (%)", "BARMAN VOLATILITY (%)"});
}

const std::set<std::string>& keywords() {
  static const std::set<std::string> set{"RUN",  "STOP",  "SELF", "PRICE", "TIME", "OPEN SELL ORDER", "OPEN BUY ORDER",
                                         "SET LEVEL", "--", "LONG", "SHORT", "5m", "15m", "30m", "1h", "4h", "1d",
                                         ">", "<", "=", ">=", "<=", "+", "-", "*", "/", "вЂ“", "%", "val"};
  return set;
}

constexpr std::array<float, 4> kPurple{0.686f, 0.447f, 0.922f, 1.0f};
constexpr std::array<float, 4> kBlue{0.29f, 0.56f, 0.85f, 1.0f};
constexpr std::array<float, 4> kGreen{0.07f, 0.72f, 0.53f, 1.0f};
constexpr std::array<float, 4> kOrange{0.91f, 0.63f, 0.13f, 1.0f};
constexpr std::array<float, 4> kWhite{1.0f, 1.0f, 1.0f, 1.0f};

std::array<float, 4> item_colour(const std::string& t) {
  if (t == "STRAT BUDGET" || t == "ORDER BUDGET") return kPurple;
  if (t == "ORDER PRICE" || t == "ORDER AMOUNT" || t == "BASE" || t == "LEVEL") return kBlue;
  if (t == "VALUE") return kGreen;
  if (t == "CURRENT PRICE" || t == "BARMAN" || t == "PRISM" || t == "PRISM PRICE" ||
      t.find("BARMAN MOVE") != std::string::npos || t.find("BARMAN VOLATILITY") != std::string::npos)
    return kOrange;
  if (keywords().count(t)) return kWhite;
  return kPurple;  // a variable name or a strategy title
}

}  // namespace

std::vector<std::string> named_variables(const AlgoWindow& window) {
  std::vector<std::string> names;
  for (const AlgoVar& v : window.vars) {
    std::string name(v.name, strnlen(v.name, sizeof(v.name)));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

int variable_number(const AlgoWindow& window, size_t position) {
  int number = 0;
  for (size_t i = 0; i < position && i < window.vars.size(); ++i)
    if (window.vars[i].name[0] != '\0') ++number;
  return number;
}

std::vector<std::string> if_left_items(const AlgoWindow& window, bool in_barman) {
  std::vector<std::string> items{"CURRENT PRICE", "ORDER PRICE", "ORDER AMOUNT", "LEVEL",
                                 "PRISM",         "BARMAN",      "STRAT BUDGET", "ORDER BUDGET"};
  append_barman(items, in_barman);
  append(items, named_variables(window));
  return items;
}

std::vector<std::string> if_right_items(const AlgoWindow& window, bool in_barman) {
  std::vector<std::string> items{"CURRENT PRICE", "ORDER PRICE",  "ORDER AMOUNT", "LEVEL",
                                 "VALUE",         "STRAT BUDGET", "ORDER BUDGET"};
  append_barman(items, in_barman);
  append(items, named_variables(window));
  return items;
}

std::vector<std::string> signal_price_items(const AlgoWindow& window, bool in_prism, bool in_barman) {
  std::vector<std::string> items{"CURRENT PRICE", "ORDER PRICE", "LEVEL"};
  if (in_prism) items.push_back("PRISM PRICE");
  append_barman(items, in_barman);
  append(items, named_variables(window));
  return items;
}

std::vector<std::string> signal_amount_items(const AlgoWindow& window) {
  std::vector<std::string> items{"ORDER AMOUNT", "VALUE", "ORDER BUDGET"};
  append(items, named_variables(window));
  return items;
}

std::vector<std::string> wait_price_items(const AlgoWindow& window, bool in_prism) {
  std::vector<std::string> items{"CURRENT PRICE", "VALUE"};
  if (in_prism) items.push_back("PRISM PRICE");
  append(items, named_variables(window));
  return items;
}

std::vector<std::string> var_source_items(const AlgoWindow& window, bool in_barman) {
  std::vector<std::string> items{"CURRENT PRICE", "ORDER PRICE",  "ORDER AMOUNT", "BASE",
                                 "LEVEL",         "STRAT BUDGET", "ORDER BUDGET"};
  append_barman(items, in_barman);
  append(items, named_variables(window));
  return items;
}

std::vector<std::string> command_target_items(const std::vector<AlgoWindow>& strategies) {
  std::vector<std::string> items{"SELF"};
  for (const AlgoWindow& w : strategies) items.push_back(w.title);
  return items;
}

OperandStyle operand_item_style(int index, const std::vector<std::string>& items, bool colored,
                                const float* plain_colour) {
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return {"--", kWhite};
  const std::string& text = items[static_cast<size_t>(index)];
  std::array<float, 4> colour = kWhite;
  if (!colored) {
    if (plain_colour) colour = {plain_colour[0], plain_colour[1], plain_colour[2], 1.0f};
  } else {
    colour = item_colour(text);
  }
  if (colour == kWhite) return {text, kWhite};
  return {"\xE2\x97\x8F " + text, colour};
}
