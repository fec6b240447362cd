/*
 * Plain functions behind the trading desk, each reading only its arguments and keeping no state
 * between calls. desk_strategies builds the strategy list, and desk_order_rows narrows the
 * symbol's orders by that list. parse_desk_number is the one text reader under both desk_coverage
 * and check_desk_order.
 */
#include "strategies/desk_rules.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shell/format.h"
#include "strategies/block_checks.h"

std::vector<DeskStrategy> desk_strategies(const std::vector<AlgoWindow>& strategies, const std::string& symbol) {
  std::vector<DeskStrategy> out;
  for (const AlgoWindow& w : strategies) {
    // A strategy queued for deletion is left out even while it still runs, and the ticker must
    // equal the symbol exactly.
    if (w.delete_requested || w.ticker != symbol) continue;
    // runnable comes from the full run checks against every strategy, not only the listed ones,
    // each time the list is built.
    out.push_back({w.instance_id, w.title, w.side, w.running,
                   first_failing_run_check(w, strategies) == RunCheck::kOk});
  }
  return out;
}

namespace {

bool concerns(const Order& o, const DeskStrategy& s) {
  // Side 0 is a SELL strategy, so its input orders are BUY ones; any other side takes SELL orders.
  const char* input_side = s.side == 0 ? "BUY" : "SELL";
  return o.active || (!o.canceled && o.side == input_side) || o.strategy_name == s.title;
}

}  // namespace

std::vector<Order> desk_order_rows(const std::vector<Order>& symbol_orders, const std::vector<DeskStrategy>& listed) {
  // With no strategy on the symbol nothing narrows the table, so the input comes back whole.
  if (listed.empty()) return symbol_orders;
  std::vector<Order> rows;
  for (const Order& o : symbol_orders) {
    for (const DeskStrategy& s : listed) {
      if (concerns(o, s)) {
        rows.push_back(o);
        break;  // once, however many strategies it concerns
      }
    }
  }
  return rows;
}

std::string desk_price_prefill(double price) { return format_price(price); }

std::optional<double> parse_desk_number(const char* text) {
  if (!text) return 0.0;
  while (*text == ' ') ++text;
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') --length;
  if (length == 0) return 0.0;
  const std::string trimmed(text, length);
  // Plain decimal notation only: no hexadecimal, "inf" or "nan" that strtod would take.
  if (trimmed.find_first_not_of("0123456789.+-eE") != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(trimmed.c_str(), &end);
  // Refuses text that strtod read only in part, such as "1.2.3" or "1e", along with overflow
  // reported through ERANGE and any non-finite result.
  if (end != trimmed.c_str() + trimmed.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

DeskCoverage desk_coverage(bool buy, const char* price_text, const char* amount_text, double current_price,
                           double usdt, double base_free) {
  DeskCoverage c;
  c.price = parse_desk_number(price_text).value_or(0.0);
  if (c.price <= 0) c.price = current_price;
  c.amount = parse_desk_number(amount_text).value_or(0.0);
  if (buy) {
    c.max_amount = c.price > 0 ? usdt / c.price : 0.0;
    // Example: amount 2 at price 10 against 19 USDT leaves a shortfall of 1, which counts as
    // covered only if kLocalMatchTolerance exceeds 1.
    c.covered = c.amount * c.price - usdt < kLocalMatchTolerance;
  } else {
    c.max_amount = base_free;
    c.covered = c.amount - base_free < kLocalMatchTolerance;
  }
  return c;
}

std::string desk_slider_amount(double max_amount, double fraction) {
  // Example: a wanted amount of 0.123456789 prints as 0.12345679, which is above it, so the text
  // becomes 0.12345678.
  const double wanted = max_amount * fraction;
  std::string text = format_amount(wanted);
  // "%.8f" rounds to nearest: one step of the last decimal back when that went up.
  if (const double shown = std::strtod(text.c_str(), nullptr); shown > wanted) text = format_amount(shown - 1e-8);
  return text;
}

DeskOrder check_desk_order(const char* price_text, const char* amount_text) {
  DeskOrder order;
  const std::optional<double> amount = parse_desk_number(amount_text);
  const std::optional<double> price = parse_desk_number(price_text);
  // Amount is checked before price, so when both are bad only the amount message shows. A blank
  // amount parses to 0 and reads "Amount must be > 0".
  if (!amount) {
    order.message = "Amount must be a number";
  } else if (*amount <= 0) {
    order.message = "Amount must be > 0";
  } else if (!price) {
    order.message = "Price must be a number";
  } else if (*price < 0) {
    order.message = "Price must not be negative";
  } else {
    order.kind = *price == 0 ? DeskOrder::Kind::Market : DeskOrder::Kind::Limit;
    order.price = *price;
    order.amount = *amount;
  }
  return order;
}

std::string desk_result_message(bool buy, bool market, bool placed, const std::string& reason) {
  const std::string side = buy ? "BUY" : "SELL";
  if (placed) return side + (market ? " market order executed" : " limit order placed");
  // rfind with position 0 tests only for a prefix; an empty reason also counts as a balance
  // refusal.
  const bool for_want_of_balance = reason.empty() || reason.rfind("Not enough", 0) == 0 ||
                                   reason.rfind("There is no", 0) == 0;
  if (for_want_of_balance) return buy ? "Not enough USDT" : "Not enough asset balance";
  return reason;
}
