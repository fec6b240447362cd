#include "views/order_book.h"

#include <algorithm>
#include <cmath>

namespace {

// Levels arrive sorted in display order, so equal buckets are adjacent: merge runs.
template <class Levels, class Bucket>
void group(const Levels& levels, double g, std::vector<BookRow>& out, Bucket bucket) {
  out.clear();
  for (const auto& [price, qty] : levels) {
    const double key = g > 0 ? bucket(price) : price;
    if (g > 0 && !out.empty() && out.back().price == key) {
      out.back().amount += qty;
      out.back().total += price * qty;
    } else {
      out.push_back(BookRow{key, qty, price * qty});
    }
  }
}

}  // namespace

void group_bids(const BidLevels& levels, double g, std::vector<BookRow>& out) {
  group(levels, g, out, [g](double p) { return std::floor(p / g + 1e-9) * g; });
}

void group_asks(const AskLevels& levels, double g, std::vector<BookRow>& out) {
  group(levels, g, out, [g](double p) { return std::ceil(p / g - 1e-9) * g; });
}

const char* book_price_format(int32_t price_decimals, double grouping) {
  if (price_decimals > 2) {
    if (grouping <= 0) return "%.6f";
    if (grouping >= 1) return "%.0f";
    if (grouping >= 0.001) return "%.6f";
    return "%.8f";
  }
  return grouping >= 1 ? "%.0f" : "%.2f";
}

namespace {

// The step of `steps` equal to `step`; steps computed from different ticks (1e-8 x 10^6 against
// 1e-4 x 100) may differ in their last bits.
const double* matching_step(const std::vector<double>& steps, double step) {
  for (const double& s : steps)
    if (std::abs(s - step) <= 1e-9 * std::abs(s)) return &s;
  return nullptr;
}

}  // namespace

double current_grouping_step(std::map<std::string, double>& grouping, std::map<std::string, double>& unstored,
                             const std::string& symbol, const std::vector<double>& steps, bool known) {
  if (const auto pick = unstored.find(symbol); pick != unstored.end()) {
    const double* match = matching_step(steps, pick->second);
    if (!known && match) return *match;
    if (known) {
      if (match) grouping[symbol] = *match;
      unstored.erase(pick);
    }
  }
  const auto it = grouping.find(symbol);
  double stored = it != grouping.end() ? it->second : 0;
  if (stored <= 0 && !steps.empty()) stored = steps.front();
  if (known) grouping[symbol] = stored;
  if (steps.empty()) return stored;
  double best = steps.front();
  for (double step : steps)
    if (std::abs(step - stored) < std::abs(best - stored)) best = step;
  return best;
}

bool pick_grouping_step(std::map<std::string, double>& grouping, std::map<std::string, double>& unstored,
                        const std::string& symbol, double step, bool known) {
  if (!known) {
    unstored[symbol] = step;
    return false;
  }
  unstored.erase(symbol);
  grouping[symbol] = step;
  return true;
}

BookModeLayout book_mode_layout(BookMode mode) {
  switch (mode) {
    case kBookBothSides: return {true, true, true, 15};
    case kBookAsksOnly: return {true, false, false, 35};
    case kBookBidsOnly: return {false, false, true, 35};
    default: return {};
  }
}

int mid_price_trend(double price, const std::vector<BookRow>& bids, const std::vector<BookRow>& asks) {
  if (bids.empty() || asks.empty()) return 0;
  return price >= bids.front().price ? 1 : -1;
}

double largest_amount(const std::vector<BookRow>& rows, size_t n) {
  double most = 0;
  for (size_t i = 0; i < std::min(n, rows.size()); ++i) most = std::max(most, rows[i].amount);
  return most;
}
