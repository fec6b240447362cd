#pragma once
// What the run-log panel shows, without drawing it: the orders its table lists, the session and
// all-time statistics, and the text selection of the run log measured on the text as drawn.
#include "exchange/market_types.h"
#include "strategies/algo_window.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kOrderFilterNames[] = {"ALL ORDERS", "BY STRATEGY", "MANUAL ONLY", "NONE"};

// The table's orders of `window` out of the client's list (newest first), in list order: its
// input orders (filled orders of the other side, as the filter admits them) or its own orders.
std::vector<Order> orders_for_table(const std::vector<Order>& orders, const AlgoWindow& window);

// The first order closing `order_id` (its parent), or null.
const Order* closing_order(const std::vector<Order>& orders, int64_t order_id);

struct StatColumn {
  int trades = 0;
  int wins = 0;
  double total = 0;  // spent (BUY strategy) or profit (SELL strategy)
};
struct StrategyStats {
  bool buy_strategy = false;
  StatColumn session;
  StatColumn all_time;
};
// The finished orders the strategy placed, on any symbol.
StrategyStats strategy_stats(const std::vector<Order>& orders, const AlgoWindow& window);

// One statistics cell as shown.
enum class StatTone { kNeutral, kTitle, kGreen, kRed };
struct StatCell {
  std::string text;
  StatTone tone = StatTone::kNeutral;
};
struct StatRow {
  std::string label;
  StatCell session;
  StatCell all_time;
};
// "BUY STATS" or "PnL", then the rows of that kind of strategy.
std::string stats_title(const StrategyStats& stats);
std::vector<StatRow> stats_rows(const StrategyStats& stats, const AlgoWindow& window);

// ---- Text selection ----

// A run-log line as drawn: the span texts one after another, each marker square standing as
// "■"; `pieces` tell where each span lies in `text` and whether it is a square. `logged` is the
// line as it was logged, which a copy gives.
struct DrawnPiece {
  size_t begin = 0, end = 0;
  bool square = false;
};
struct DrawnLine {
  std::string text;
  std::vector<DrawnPiece> pieces;
  std::string logged;
};
inline constexpr const char* kDrawnSquare = "\xE2\x96\xA0";
DrawnLine drawn_line(const LogLine& line);

// Byte length of the UTF-8 character starting with `lead` (1 for a stray byte).
size_t utf8_char_length(unsigned char lead);

// Width of a text in the current font, and the drawn width of a square.
using TextWidth = std::function<float(std::string_view)>;

// x offset, from the text's start, of byte `column` of the drawn line.
float column_x(const DrawnLine& line, size_t column, const TextWidth& width, float square_width);
// Byte column of the drawn line under `x` (from the text's start): the nearer edge of the
// character under it (a tie takes its end), 0 left of the text, the length beyond it.
size_t column_at(const DrawnLine& line, float x, const TextWidth& width, float square_width);

struct TextPos {
  int line = 0;
  int col = 0;
};
struct Selection {
  TextPos start, end;
};
// The ordered selection of `window`, or false when there is none.
bool window_selection(const AlgoWindow& window, Selection& out);
// The selected text of `lines` as logged: lines joined by line feeds, each cut to the selection's
// columns (columns of the drawn text; where the drawn text differs from the logged one, as the
// squares of a BARMAN line do, that part is copied whole once the selection touches it). Empty
// for an empty selection.
std::string selected_text(const std::vector<DrawnLine>& lines, const Selection& selection);
