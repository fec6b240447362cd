// The run-log panel's rules: which orders the table lists, the statistics, and the text
// selection measured on the line as drawn.
#include <gtest/gtest.h>

#include "strategies/run_log.h"
#include "strategies/run_log_panel_model.h"

namespace {

// Builds a filled BTCUSDT order that the stats tests below read as a closing order when parent is
// non-zero; a parent of 0, the default, means it closes nothing.
Order order(int64_t id, const std::string& side, double price, double amount, const std::string& owner,
            int64_t time = 1000, int64_t parent = 0) {
  Order o;
  o.order_id = id;
  o.symbol = "BTCUSDT";
  o.side = side;
  o.price = price;
  o.amount = amount;
  o.strategy_name = owner;
  o.time = time;
  o.filled = true;
  o.parent_order_id = parent;
  return o;
}

// Keeps the ids in the order the function returned them, so each expectation checks both which
// orders are listed and their order.
std::vector<int64_t> ids(const std::vector<Order>& orders) {
  std::vector<int64_t> out;
  for (const Order& o : orders) out.push_back(o.order_id);
  return out;
}

TEST(RunLogOrders, FiltersPickTheInputOrOwnOrders) {
  // Orders 1 and 5 have no owner and 2 belongs to OTHER. Order 3 is ME's SELL and 4 is ME's BUY.
  // Order 5 is then made unfilled and order 6, ME's BUY, is moved to ETHUSDT, so each case below
  // is decided by a single difference.
  std::vector<Order> orders{order(1, "BUY", 10, 1, ""), order(2, "BUY", 10, 1, "OTHER"), order(3, "SELL", 10, 1, "ME"),
                            order(4, "BUY", 10, 1, "ME"), order(5, "BUY", 10, 1, "")};
  orders[4].filled = false;  // not filled: never an input
  Order elsewhere = order(6, "BUY", 10, 1, "ME");
  elsewhere.symbol = "ETHUSDT";
  orders.push_back(elsewhere);
  AlgoWindow w;  // SELL strategy: inputs are filled BUY orders
  w.title = "ME";
  struct Case {
    const char* name;
    int filter;
    bool input;
    std::vector<int64_t> expected;
  };
  // Filter 0 lists the filled BUY inputs on BTCUSDT: 1, 2 and 4, but not unfilled 5, SELL 3 or
  // ETHUSDT 6. Filter 1 with an empty l_f_s lists nothing, and filter 2 keeps only the ownerless
  // 1. With s_i_o false the filter is not used and ME's own orders on the ticker are listed: 3 and
  // 4, but not 6.
  const Case cases[] = {
      {"all orders", 0, true, {1, 2, 4}},
      {"by strategy with an empty set", 1, true, {}},
      {"manual only", 2, true, {1}},
      {"none", 3, true, {}},
      {"own orders on the ticker", 3, false, {3, 4}},
  };
  // The one window is reused; only l_f_i and s_i_o change between cases, so side stays at its
  // default throughout.
  for (const Case& c : cases) {
    w.l_f_i = c.filter;
    w.s_i_o = c.input;
    EXPECT_EQ(ids(orders_for_table(orders, w)), c.expected) << c.name;
  }
  w.l_f_i = 1;
  w.s_i_o = true;
  // Filter 1 keeps the inputs whose owner is in l_f_s, so only order 2 of OTHER remains.
  w.l_f_s = {"OTHER"};
  EXPECT_EQ(ids(orders_for_table(orders, w)), (std::vector<int64_t>{2}));
  // With side 1 the inputs flip to filled SELL orders, and under filter 0 only order 3 qualifies.
  w.side = 1;  // BUY strategy: inputs are filled SELL orders
  w.l_f_i = 0;
  EXPECT_EQ(ids(orders_for_table(orders, w)), (std::vector<int64_t>{3}));
  // closing_order looks for the order whose parent_order_id is the given id. None has 9, so it
  // returns null; once order 1 names 4 as its parent, it is the one returned for 4.
  EXPECT_EQ(closing_order(orders, 9), nullptr);
  orders[0].parent_order_id = 4;
  EXPECT_EQ(closing_order(orders, 4)->order_id, 1);
}

// Joins label and text so a single comparison checks the rows' order, labels and formatting for
// one column.
std::vector<std::string> texts(const std::vector<StatRow>& rows, bool session) {
  std::vector<std::string> out;
  for (const StatRow& r : rows) out.push_back(r.label + "=" + (session ? r.session.text : r.all_time.text));
  return out;
}

TEST(RunLogStats, SellStrategyWithOneWinAndOneLossAgainstItsBudget) {
  AlgoWindow w;
  w.title = "ME";
  w.side = 0;
  w.sb_a = true;
  w.sb_v = 200;
  w.pnl_ss = 2000;
  // Each closing SELL's result is (its price - the parent BUY's price) x amount. Order 10 gives
  // (110-100)x1 = +10 at time 3000, which is not before pnl_ss 2000. Order 11 gives (95-100)x2 =
  // -10 at time 1500, so it falls before the session.
  std::vector<Order> orders{
      order(10, "SELL", 110, 1, "ME", 3000, 1),  // +10, in the session
      order(11, "SELL", 95, 2, "ME", 1500, 2),   // -10, before the session
      order(1, "BUY", 100, 1, ""),
      order(2, "BUY", 100, 2, ""),
      order(12, "SELL", 100, 1, "ME", 3000, 99),  // parent unknown: left out
      order(13, "SELL", 100, 1, "ME", 3000, 0),   // no parent: left out
  };
  // A canceled close of parent 1 is left out: counting it would add (500-100) to the total checked
  // below.
  Order canceled = order(14, "SELL", 500, 1, "ME", 3000, 1);
  canceled.canceled = true;
  orders.push_back(canceled);
  Order other_symbol = order(15, "SELL", 100, 1, "ME", 3000, 1);  // breakeven on another symbol: counts, a win
  other_symbol.symbol = "ETHUSDT";
  orders.push_back(other_symbol);

  // The totals are 3 trades (10, 11, 15), with 2 wins because a result of 0 counts as a win, and
  // 10-10+0 = 0. The session holds 10 and 15, which gives +10 over 2 trades, 10/200 = +5% of sb_v
  // and 5 per trade. All time, the win rate is 2/3, shown as 67%.
  const StrategyStats s = strategy_stats(orders, w);
  EXPECT_EQ(s.all_time.trades, 3);
  EXPECT_EQ(s.all_time.wins, 2);
  EXPECT_DOUBLE_EQ(s.all_time.total, -10 + 10 + 0);
  EXPECT_EQ(s.session.trades, 2);
  EXPECT_EQ(stats_title(s), "PnL");
  const std::vector<StatRow> rows = stats_rows(s, w);
  EXPECT_EQ(texts(rows, true), (std::vector<std::string>{"Profit=+10.00 USDT", "vs Budget=+5.00%", "Trades=2",
                                                          "Win rate=100%", "Avg/trade=+5.00 USDT"}));
  EXPECT_EQ(texts(rows, false), (std::vector<std::string>{"Profit=+0.00 USDT", "vs Budget=+0.00%", "Trades=3",
                                                           "Win rate=67%", "Avg/trade=+0.00 USDT"}));
  EXPECT_EQ(rows[0].session.tone, StatTone::kGreen);
}

TEST(RunLogStats, SellStrategyWithoutSessionOrTrades) {
  AlgoWindow w;
  w.title = "ME";
  w.sb_a = true;
  w.sb_v = 100;
  // The only trade loses (90-100)x1 = -10, which is -10% of the 100 budget. With pnl_ss left at
  // its default, the session holds no trade.
  std::vector<Order> orders{order(1, "BUY", 100, 1, ""), order(2, "SELL", 90, 1, "ME", 1000, 1)};
  const std::vector<StatRow> rows = stats_rows(strategy_stats(orders, w), w);
  EXPECT_EQ(texts(rows, true), (std::vector<std::string>{"Profit=+0.00 USDT", "vs Budget=-", "Trades=0", "Win rate=-",
                                                          "Avg/trade=-"}));
  // Zero session profit takes the title tone; a '-' for the budget is green and a 0% win rate is
  // red.
  EXPECT_EQ(rows[0].session.tone, StatTone::kTitle);
  EXPECT_EQ(rows[1].session.tone, StatTone::kGreen) << "no session trades: '-' in green";
  EXPECT_EQ(texts(rows, false), (std::vector<std::string>{"Profit=-10.00 USDT", "vs Budget=-10.00%", "Trades=1",
                                                           "Win rate=0%", "Avg/trade=-10.00 USDT"}));
  EXPECT_EQ(rows[3].all_time.tone, StatTone::kRed);
}

// A BUY strategy gets its own title and three rows. With no orders it shows Spent 0.00 in the
// neutral tone and '-' for the average.
TEST(RunLogStats, BuyStrategyWithTwoBuysAndTheEmptyCase) {
  AlgoWindow w;
  w.title = "ME";
  w.side = 1;
  std::vector<Order> none;
  StrategyStats empty = strategy_stats(none, w);
  EXPECT_EQ(stats_title(empty), "BUY STATS");
  EXPECT_EQ(texts(stats_rows(empty, w), false),
            (std::vector<std::string>{"Spent=0.00 USDT", "Trades=0", "Avg/trade=-"}));
  EXPECT_EQ(stats_rows(empty, w)[0].all_time.tone, StatTone::kNeutral);

  Order active = order(3, "BUY", 1, 1, "ME");
  active.active = true;
  // Spent is price x amount of ME's filled BUYs: 100x0.5 + 20x2 = 90 over 2 trades, 45 each. The
  // active order and the SELL are left out of the count. Since pnl_ss is 4000, the session keeps
  // only order 1 at time 5000: 50.
  std::vector<Order> orders{order(1, "BUY", 100, 0.5, "ME", 5000), order(2, "BUY", 20, 2, "ME", 1000), active,
                            order(4, "SELL", 100, 1, "ME")};
  w.pnl_ss = 4000;
  const std::vector<StatRow> rows = stats_rows(strategy_stats(orders, w), w);
  EXPECT_EQ(texts(rows, false), (std::vector<std::string>{"Spent=90.00 USDT", "Trades=2", "Avg/trade=45.00 USDT"}));
  EXPECT_EQ(texts(rows, true), (std::vector<std::string>{"Spent=50.00 USDT", "Trades=1", "Avg/trade=50.00 USDT"}));
}

// ---- Selection ----

// Every byte 10 pixels wide; a square 8.
const TextWidth kWidth = [](std::string_view t) { return 10.0f * static_cast<float>(t.size()); };
// kWidth charges 10 per byte whatever the bytes are, so any width that is not a multiple of 10
// below comes from kSquare.
constexpr float kSquare = 8;

TEST(RunLogSelection, ColumnsFollowTheTextAsDrawn) {
  // The empty span draws nothing, so the drawn text is just "ab" + "c".
  LogLine plain{"abc", {{"ab", {}}, {"", {}}, {"c", {}}}};
  const DrawnLine d = drawn_line(plain);
  EXPECT_EQ(d.text, "abc");
  struct Case {
    float x;
    size_t column;
  };
  // Boundaries sit at 0, 10, 20 and 30; x maps to the nearest one, with a tie at 5 going right. 26
  // is nearer 30, giving column 3, and values outside the line clamp to columns 0 and 3.
  for (const Case& c : {Case{-3, 0}, Case{0, 0}, Case{4, 0}, Case{5, 1}, Case{6, 1}, Case{14, 1}, Case{26, 3}, Case{99, 3}})
    EXPECT_EQ(column_at(d, c.x, kWidth, kSquare), c.column) << c.x;
  EXPECT_EQ(column_x(d, 2, kWidth, kSquare), 20);
}

TEST(RunLogSelection, MarkerSquaresCountAsTheyAreDrawn) {
  // "[BARMAN] " then two squares then " x": the squares are 8 wide, not the width of their bytes.
  LogLine line{"[BARMAN] BTC 1h LONG 2 UD x", {{"[B] ", {}}, {kLogSquare, {}}, {kLogSquare, {}}, {" x", {}}}};
  const DrawnLine d = drawn_line(line);
  EXPECT_EQ(d.text, "[B] ■■ x");
  // "[B] " is 4 bytes, 40 px, and the first square takes columns 4 to 6, so 3 more bytes drawn 8
  // px wide: 40 + 8 = 48.
  EXPECT_EQ(column_x(d, 4 + 3, kWidth, kSquare), 48);  // after the first square
  // The second square spans 48 to 56 px, so 49 snaps to its left column 7 and 55 to its right
  // edge, column 10. The blank spans 56 to 66, and 62 is nearer 66, column 11.
  EXPECT_EQ(column_at(d, 49, kWidth, kSquare), 7u) << "nearer the left edge of the second square";
  EXPECT_EQ(column_at(d, 55, kWidth, kSquare), 10u);
  EXPECT_EQ(column_at(d, 62, kWidth, kSquare), 11u) << "inside the blank after the squares";
  // Selecting the whole drawn text yields the logged text, not the squares.
  Selection all{{0, 0}, {0, static_cast<int>(d.text.size())}};
  EXPECT_EQ(selected_text({d}, all), line.text) << "the line as logged";
}

// Squares, brackets and blanks drawn in place of a BARMAN line's bars: a copy gives the logged
// text, the drawn part that differs copied whole when the selection touches it.
TEST(RunLogSelection, CopiesTheLoggedTextOfLinesDrawnOtherwise) {
  const std::string bars = "[BARMAN] BTC 5m LONG 3 UUDU M: 1.2% | V: 0.5%";
  const DrawnLine d = drawn_line(colorize_log_line(bars));
  ASSERT_EQ(d.text, "[BARMAN] BTC 5m LONG ■[■■■] M: 1.2% | V: 0.5%");
  const int squares = static_cast<int>(d.text.find(kDrawnSquare));
  const int tail = static_cast<int>(d.text.find(" M:"));
  const int end = static_cast<int>(d.text.size());
  struct Case {
    int from, to;
    const char* copied;
  };
  // A part drawn otherwise copies as its whole logged text once touched. squares+3 touches only
  // the '[' yet gives "3 UUDU". Plain text cuts at the column, so a start at 4 begins "MAN]".
  for (const Case& c : {Case{0, end, bars.c_str()}, Case{0, squares, "[BARMAN] BTC 5m LONG "},
                        Case{squares, end, "3 UUDU M: 1.2% | V: 0.5%"}, Case{squares + 3, squares + 4, "3 UUDU"},
                        Case{4, squares + 1, "MAN] BTC 5m LONG 3 UUDU"}, Case{tail + 1, tail + 3, "M:"}})
    EXPECT_EQ(selected_text({d}, {{0, c.from}, {0, c.to}}), c.copied) << c.from << ".." << c.to;

  // The ANY form draws an extra blank; a line of three words or fewer draws only its prefix.
  for (const std::string logged : {"[BARMAN] ETH ANY (1h) SHORT M: -2.0% | V: 1.0%", "[BARMAN] BTC 5m LONG"}) {
    // Both lines draw text that differs from the log, yet a full selection gives back the logged
    // line.
    const DrawnLine other = drawn_line(colorize_log_line(logged));
    ASSERT_NE(other.text, logged);
    EXPECT_EQ(selected_text({other}, {{0, 0}, {0, static_cast<int>(other.text.size())}}), logged);
  }
}

TEST(RunLogSelection, CopyCutsTheFirstAndLastLinesEitherWayRound) {
  std::vector<DrawnLine> lines;
  for (const char* t : {"first line", "second", "third line"}) lines.push_back(drawn_line(colorize_log_line(t)));
  AlgoWindow w;
  // Anchor below end: window_selection orders the two ends, so swapping them gives the same copy.
  // Column 6 of "first line" starts "line", and column 5 of "third line" ends "third".
  w.log_sel_anchor_line = 2;
  w.log_sel_anchor_col = 5;
  w.log_sel_end_line = 0;
  w.log_sel_end_col = 6;
  Selection sel;
  ASSERT_TRUE(window_selection(w, sel));
  EXPECT_EQ(selected_text(lines, sel), "line\nsecond\nthird");
  std::swap(w.log_sel_anchor_line, w.log_sel_end_line);
  std::swap(w.log_sel_anchor_col, w.log_sel_end_col);
  ASSERT_TRUE(window_selection(w, sel));
  EXPECT_EQ(selected_text(lines, sel), "line\nsecond\nthird");
  EXPECT_EQ(selected_text(lines, {{1, 2}, {1, 2}}), "") << "an empty selection copies nothing";
  EXPECT_EQ(selected_text(lines, {{1, 50}, {2, 3}}), "\nthi") << "a start past the line's end takes nothing of it";
  EXPECT_EQ(selected_text(lines, {{2, 0}, {9, 0}}), "third line") << "the end is limited to the last line";
  // A negative end line means there is no selection, and window_selection reports false.
  w.log_sel_end_line = -1;
  EXPECT_FALSE(window_selection(w, sel));
}

}  // namespace
