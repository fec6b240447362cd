#include "strategies/run_log_panel_model.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

std::vector<Order> orders_for_table(const std::vector<Order>& orders, const AlgoWindow& window) {
  std::vector<Order> out;
  const char* input_side = window.side == 1 ? "SELL" : "BUY";
  for (const Order& o : orders) {
    if (o.symbol != window.ticker) continue;
    if (!window.s_i_o) {
      if (o.strategy_name == window.title) out.push_back(o);
      continue;
    }
    if (o.side != input_side || !o.filled) continue;
    bool admitted = false;
    switch (window.l_f_i) {
      case 0: admitted = true; break;
      case 1: admitted = window.l_f_s.count(o.strategy_name) > 0; break;
      case 2: admitted = o.strategy_name.empty(); break;
      default: break;
    }
    if (admitted) out.push_back(o);
  }
  return out;
}

const Order* closing_order(const std::vector<Order>& orders, int64_t order_id) {
  for (const Order& o : orders)
    if (o.parent_order_id == order_id) return &o;
  return nullptr;
}

StrategyStats strategy_stats(const std::vector<Order>& orders, const AlgoWindow& window) {
  StrategyStats stats;
  stats.buy_strategy = window.side == 1;
  std::unordered_map<int64_t, double> price_of;
  for (const Order& o : orders) price_of[o.order_id] = o.price;  // a repeated id keeps the later price
  for (const Order& o : orders) {
    if (o.strategy_name != window.title || !o.filled || o.active || o.canceled) continue;
    const bool in_session = window.pnl_ss > 0 && o.time >= window.pnl_ss;
    double value = 0;
    bool win = false;
    if (stats.buy_strategy) {
      if (o.side != "BUY") continue;
      value = o.price * o.amount;
    } else {
      if (o.side != "SELL" || o.parent_order_id < 1) continue;
      auto parent = price_of.find(o.parent_order_id);
      if (parent == price_of.end()) continue;
      value = (o.price - parent->second) * o.amount;
      win = value >= 0;
    }
    for (StatColumn* c : {&stats.all_time, in_session ? &stats.session : nullptr}) {
      if (!c) continue;
      ++c->trades;
      c->total += value;
      if (win) ++c->wins;
    }
  }
  return stats;
}

std::string stats_title(const StrategyStats& stats) { return stats.buy_strategy ? "BUY STATS" : "PnL"; }

namespace {

std::string format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

StatTone sign_tone(double v) { return v >= 0 ? StatTone::kGreen : StatTone::kRed; }

StatCell dash() { return {"-", StatTone::kTitle}; }

}  // namespace

std::vector<StatRow> stats_rows(const StrategyStats& stats, const AlgoWindow& window) {
  std::vector<StatRow> rows;
  auto row = [&](const char* label, auto cell) { rows.push_back({label, cell(stats.session), cell(stats.all_time)}); };
  if (stats.buy_strategy) {
    row("Spent", [](const StatColumn& c) { return StatCell{format("%.2f USDT", c.total), StatTone::kNeutral}; });
    row("Trades", [](const StatColumn& c) { return StatCell{std::to_string(c.trades), StatTone::kNeutral}; });
    row("Avg/trade", [](const StatColumn& c) {
      return c.trades ? StatCell{format("%.2f USDT", c.total / c.trades), StatTone::kNeutral} : dash();
    });
    return rows;
  }
  row("Profit", [](const StatColumn& c) {
    return StatCell{format("%+.2f USDT", c.total), c.trades ? sign_tone(c.total) : StatTone::kTitle};
  });
  if (window.sb_a && window.sb_v > 0) {
    row("vs Budget", [&](const StatColumn& c) {
      const StatTone tone = sign_tone(c.total);
      if (!c.trades) return StatCell{"-", tone};
      return StatCell{format("%+.2f%%", c.total / window.sb_v * 100.0), tone};
    });
  }
  row("Trades", [](const StatColumn& c) { return StatCell{std::to_string(c.trades), StatTone::kNeutral}; });
  row("Win rate", [](const StatColumn& c) {
    if (!c.trades) return dash();
    const double rate = static_cast<double>(c.wins) / c.trades;
    return StatCell{format("%.0f%%", rate * 100.0), rate >= 0.5 ? StatTone::kGreen : StatTone::kRed};
  });
  row("Avg/trade", [](const StatColumn& c) {
    if (!c.trades) return dash();
    const double avg = c.total / c.trades;
    return StatCell{format("%+.2f USDT", avg), sign_tone(avg)};
  });
  return rows;
}

// ---- Text selection ----

DrawnLine drawn_line(const LogLine& line) {
  DrawnLine out;
  out.logged = line.text;
  for (const LogSpan& span : line.spans) {
    if (span.text.empty()) continue;
    const bool square = span.text == kLogSquare;
    DrawnPiece piece;
    piece.begin = out.text.size();
    out.text += square ? kDrawnSquare : span.text;
    piece.end = out.text.size();
    piece.square = square;
    out.pieces.push_back(piece);
  }
  return out;
}

size_t utf8_char_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

namespace {

// Calls step(begin, end, left, right) for each drawn character, positions measured from the
// text's start as the spans are drawn; stops when step returns true.
template <typename Step>
void walk_characters(const DrawnLine& line, const TextWidth& width, float square_width, Step step) {
  const std::string_view text(line.text);
  float pen = 0;
  for (const DrawnPiece& p : line.pieces) {
    if (p.square) {
      if (step(p.begin, p.end, pen, pen + square_width)) return;
      pen += square_width;
      continue;
    }
    float left = pen;
    size_t at = p.begin;
    while (at < p.end) {
      const size_t len = std::min(utf8_char_length(static_cast<unsigned char>(text[at])), p.end - at);
      const float right = pen + width(text.substr(p.begin, at + len - p.begin));
      if (step(at, at + len, left, right)) return;
      left = right;
      at += len;
    }
    pen = left;
  }
}

}  // namespace

float column_x(const DrawnLine& line, size_t column, const TextWidth& width, float square_width) {
  float x = 0;
  walk_characters(line, width, square_width, [&](size_t begin, size_t, float left, float right) {
    if (begin >= column) {
      x = left;
      return true;
    }
    x = right;
    return false;
  });
  return x;
}

size_t column_at(const DrawnLine& line, float x, const TextWidth& width, float square_width) {
  if (x < 0) return 0;
  size_t column = line.text.size();
  walk_characters(line, width, square_width, [&](size_t begin, size_t end, float left, float right) {
    if (right < x) return false;
    column = (x - left) < (right - x) ? begin : end;
    return true;
  });
  return column;
}

bool window_selection(const AlgoWindow& window, Selection& out) {
  if (window.log_sel_anchor_line < 0 || window.log_sel_end_line < 0) return false;
  TextPos a{window.log_sel_anchor_line, std::max(0, window.log_sel_anchor_col)};
  TextPos b{window.log_sel_end_line, std::max(0, window.log_sel_end_col)};
  if (b.line < a.line || (b.line == a.line && b.col < a.col)) std::swap(a, b);
  out = {a, b};
  return true;
}

namespace {

bool continuation_byte(const std::string& text, size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// Where the drawn text and the logged one part: their common start and common end (each cut back
// to whole characters); between them each has its own middle.
struct LoggedMap {
  size_t head = 0, tail = 0;
};

LoggedMap map_to_logged(const std::string& drawn, const std::string& logged) {
  LoggedMap m;
  const size_t shorter = std::min(drawn.size(), logged.size());
  while (m.head < shorter && drawn[m.head] == logged[m.head]) ++m.head;
  while (m.head > 0 && (continuation_byte(drawn, m.head) || continuation_byte(logged, m.head))) --m.head;
  while (m.tail < shorter - m.head && drawn[drawn.size() - 1 - m.tail] == logged[logged.size() - 1 - m.tail]) ++m.tail;
  while (m.tail > 0 && continuation_byte(drawn, drawn.size() - m.tail)) --m.tail;
  return m;
}

// The logged column of drawn column `col`; a column inside the differing middle goes to the
// middle's start when it starts a selection, to its end when it ends one.
size_t logged_column(const LoggedMap& m, const DrawnLine& line, size_t col, bool selection_end) {
  const size_t tail_from = line.text.size() - m.tail;
  const auto in_tail = [&] { return col >= tail_from; };
  if (selection_end && in_tail()) return line.logged.size() - (line.text.size() - col);
  if (col <= m.head) return col;
  if (in_tail()) return line.logged.size() - (line.text.size() - col);
  return selection_end ? line.logged.size() - m.tail : m.head;
}

}  // namespace

std::string selected_text(const std::vector<DrawnLine>& lines, const Selection& sel) {
  std::string out;
  if (lines.empty()) return out;
  const int last = std::min(sel.end.line, static_cast<int>(lines.size()) - 1);
  for (int i = sel.start.line; i <= last; ++i) {
    const DrawnLine& line = lines[static_cast<size_t>(i)];
    const std::string& text = line.text;
    const size_t from = i == sel.start.line ? std::min(static_cast<size_t>(sel.start.col), text.size()) : 0;
    const size_t to = i == sel.end.line ? std::min(static_cast<size_t>(sel.end.col), text.size()) : text.size();
    if (from < text.size() && to > from) {
      if (line.logged == text) {
        out.append(text, from, to - from);
      } else {
        const LoggedMap m = map_to_logged(text, line.logged);
        const size_t a = logged_column(m, line, from, false), b = logged_column(m, line, to, true);
        if (b > a) out.append(line.logged, a, b - a);
      }
    }
    if (i != last) out.push_back('\n');
  }
  return out;
}
