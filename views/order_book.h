#pragma once
// Order-book rows of the Market page: grouping levels into price buckets, the price format, the
// grouping step shown in the header, and what each display mode shows. Window-free; drawn by
// views/ui/order_book_panel.cpp.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The two sides of a book as the exchange client keeps them: bids highest first, asks lowest first.
using BidLevels = std::map<double, double, std::greater<double>>;
using AskLevels = std::map<double, double>;

struct BookRow {
  double price = 0;
  double amount = 0;   // base-asset quantity
  double total = 0;    // sum of price x quantity of the levels in the row
};

// Rows from levels; step g > 0 buckets bids down (floor) and asks up (ceil) to multiples of g,
// g <= 0 keeps one row per level. Bids come out highest first, asks lowest first.
void group_bids(const BidLevels& levels, double g, std::vector<BookRow>& out);
void group_asks(const AskLevels& levels, double g, std::vector<BookRow>& out);

// printf format of row prices for a symbol's price decimals and the grouping step.
const char* book_price_format(int32_t price_decimals, double grouping);

// The grouping step shown for `symbol`: its stored entry (added as 0 when absent; replaced by
// the first step when <= 0 and steps exist), snapped to the nearest step (first of equals).
// Steps not `known` yet (the defaults while the symbol's filters are fetched) leave the map as
// it is.
//
// `unstored` holds steps picked while the symbol's steps were not known: such a pick is shown
// instead of the stored entry as long as they stay unknown. Once they are known, a pick that is
// one of them becomes the stored entry; any other pick is dropped and the entry shows as above.
double current_grouping_step(std::map<std::string, double>& grouping, std::map<std::string, double>& unstored,
                             const std::string& symbol, const std::vector<double>& steps, bool known = true);

// A step picked from the header's combo. With the symbol's steps known it is stored in
// `grouping` and true is returned (the caller saves). While they are not, a default step would
// stand in the account for good: the pick goes to `unstored` and lasts this run only.
bool pick_grouping_step(std::map<std::string, double>& grouping, std::map<std::string, double>& unstored,
                        const std::string& symbol, double step, bool known);

// The order book's display modes (its three mode buttons).
enum BookMode : int { kBookBothSides = 0, kBookAsksOnly = 1, kBookBidsOnly = 2 };

// What a display mode shows; a value outside BookMode shows nothing.
struct BookModeLayout {
  bool asks = false;
  bool mid = false;
  bool bids = false;
  int row_limit = 0;
};
BookModeLayout book_mode_layout(BookMode mode);

// Mid-price colour: +1 rising (price at or above the best bid), -1 falling, 0 neutral (a side empty).
int mid_price_trend(double price, const std::vector<BookRow>& bids, const std::vector<BookRow>& asks);

// Largest amount among the first n rows (what the depth bars are scaled to).
double largest_amount(const std::vector<BookRow>& rows, size_t n);
