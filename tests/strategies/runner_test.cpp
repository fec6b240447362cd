#include "blocks.h"
#include "accounts_fixture.h"
#include "strategies/lua_engine.h"
#include "strategies/node_chain_editor.h"
#include "strategies/run_log.h"
#include "strategies/script_generator.h"
#include "strategies/text_cut.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>

namespace {

constexpr int64_t kNow = 1700000000000;

class RunnerTest : public AccountsDataTest {
 protected:
  void SetUp() override {
    AccountsDataTest::SetUp();
    ASSERT_TRUE(lua.open());
    editor.owner = kTestOwner;
    editor.loaded = true;
    editor.now_ms = [] { return kNow; };
    editor.local_minute = [this] { return minute; };
    market.price_of = [this](const std::string& s) { return prices.count(s) ? prices[s] : 0.0; };
    market.orders_of = [this](const std::string& s) { return orders[s]; };
    lua.set_order_handler(editor.make_order_handler(desk()));
  }
  OrderDesk desk() {
    OrderDesk d;
    d.local_simulation = [this] { return simulated; };
    d.place_limit = [this](const OrderRequest& r) {
      placed.push_back({"limit", r});
      return OrderOutcome{accept, accept ? "" : refusal};
    };
    d.place_market = [this](const OrderRequest& r) {
      placed.push_back({"market", r});
      return OrderOutcome{accept, accept ? "" : refusal};
    };
    d.mark_handled = [this](int64_t id, const std::string& name) {
      handled.emplace_back(id, name);
      for (auto& [symbol, list] : orders)
        for (MarketOrderView& o : list)
          if (o.id == id) o.handled = true;
    };
    d.order_strategy = [this](int64_t id) { return order_owner.count(id) ? order_owner[id] : std::string(); };
    d.live_price = [this](const std::string& s) { return prices.count(s) ? prices[s] : 0.0; };
    return d;
  }
  AlgoWindow& add(const std::string& title, const std::string& script, int32_t side = 0, int32_t filter = 3) {
    AlgoWindow w;
    w.title = title;
    w.side = side;
    w.l_f_i = filter;
    w.script = script;
    editor.strategies.push_back(std::move(w));
    return editor.strategies.back();
  }
  void start(AlgoWindow& w) {
    w.running = true;
    editor.set_running(w, true);
  }
  std::vector<std::string> log_texts(const AlgoWindow& w) {
    std::vector<std::string> out;
    for (const LogLine& l : w.run_log) out.push_back(l.text);
    return out;
  }
  void tick() { editor.run_strategies(market); }

  LuaEngine lua;
  NodeChainEditor editor{lua};
  StrategyMarket market;
  int minute = -1;
  std::map<std::string, double> prices{{"BTCUSDT", 100.0}};
  std::map<std::string, std::vector<MarketOrderView>> orders;
  std::map<int64_t, std::string> order_owner;
  std::vector<std::pair<std::string, OrderRequest>> placed;
  std::vector<std::pair<int64_t, std::string>> handled;
  bool accept = true;
  bool simulated = true;
  std::string refusal = "Not enough BTC.";
};

TEST(Schedule, ParseHhmm) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"00:00", 0}, {"09:05", 545}, {"23:59", 1439}, {"24:00", -1}, {"25:00", -1}, {"12:60", -1},
      {"12", -1},   {"ab:cd", -1},  {"", -1},        {"-1:10", -1}, {"7:5", 425}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_hhmm(text), want) << text;
  EXPECT_EQ(parse_hhmm(nullptr), -1);
}

TEST_F(RunnerTest, OvernightScheduleWindow) {
  AlgoWindow& w = add("night", "log('x')");
  copy_text(w.start_at, "22:00");
  copy_text(w.stop_at, "06:00");
  w.start_at_active = w.stop_at_active = true;
  const std::vector<std::pair<int, bool>> steps = {
      {21 * 60 + 59, false}, {22 * 60, true}, {23 * 60 + 30, true}, {5 * 60 + 59, true}, {6 * 60, false}};
  for (const auto& [m, running] : steps) {
    minute = m;
    tick();
    EXPECT_EQ(editor.strategies[0].running, running) << m;
  }
  const std::vector<std::string> log = log_texts(editor.strategies[0]);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.front().find(" | SCHEDULE (06:00) ---"), std::string::npos) << log.front();
  EXPECT_EQ(log.back(), "--- START " + format_log_time(kNow) + " | SCHEDULE (22:00) ---");

  // Stopped by hand inside the window, it starts again at the next minute change.
  minute = 22 * 60 + 1;
  tick();
  editor.strategies[0].running = false;
  editor.set_running(editor.strategies[0], false);
  tick();  // same minute: no schedule step
  EXPECT_FALSE(editor.strategies[0].running);
  minute = 22 * 60 + 2;
  tick();
  EXPECT_TRUE(editor.strategies[0].running);
}

TEST_F(RunnerTest, StartOnlyScheduleStartsOncePerStartTime) {
  AlgoWindow& w = add("morning", "log('x')");
  copy_text(w.start_at, "09:00");
  w.start_at_active = true;
  minute = 540;
  tick();
  EXPECT_TRUE(editor.strategies[0].running);
  editor.strategies[0].running = false;
  editor.set_running(editor.strategies[0], false);
  minute = 541;
  tick();
  minute = 540;  // the next day
  tick();
  EXPECT_FALSE(editor.strategies[0].running);
  copy_text(editor.strategies[0].start_at, "09:05");
  minute = 545;
  tick();
  EXPECT_TRUE(editor.strategies[0].running);

  AlgoWindow& never = add("never", "log('x')");
  copy_text(never.start_at, "25:00");
  never.start_at_active = true;
  for (int m : {0, 60, 1439}) {
    minute = m;
    tick();
  }
  EXPECT_FALSE(editor.strategies[1].running);
}

TEST_F(RunnerTest, FirstTickStartsTheRunAndGroupsLines) {
  AlgoWindow& w = add("S", "log('one') log('two') log(tostring(get_var('v')))");
  w.vars = {make_var("v", 4.0), make_var("", 9.0)};
  w.sb_v = 250;
  w.sb_r = 1;
  start(w);
  prices.erase("BTCUSDT");
  tick();  // no price: nothing, not even START
  EXPECT_TRUE(editor.strategies[0].run_log.empty());
  prices["BTCUSDT"] = 100.0;
  tick();
  prices["BTCUSDT"] = 99.85;
  tick();
  const AlgoWindow& r = editor.strategies[0];
  EXPECT_EQ(r.sb_r, 250.0);
  EXPECT_EQ(r.run_start_ms, kNow);
  const std::string t = format_log_time(kNow);
  const std::vector<std::string> want = {t + " | 99.85 (-0.15%)", "one", "two", "4.0",
                                         t + " | 100.00 (+0.00%)", "one", "two", "4.0",
                                         "--- START " + t + " ---"};
  EXPECT_EQ(log_texts(r), want);
  EXPECT_EQ(r.run_log[0].spans.back().colour, LogColour::kRed);
  // The file holds each group in logged order.
  const std::vector<std::string> file = read_log_lines(kTestOwner, "S");
  EXPECT_EQ(file, (std::vector<std::string>{want[8], want[4], want[5], want[6], want[7], want[0], want[1], want[2],
                                            want[3]}));

  // After a restart the log reads back as it was shown: newest tick first, its lines in order.
  editor.save_current();
  NodeChainEditor reloaded(lua);
  reloaded.switch_owner(kTestOwner, {});
  ASSERT_EQ(reloaded.strategies.size(), 1u);
  EXPECT_EQ(log_texts(reloaded.strategies[0]), want);
}

TEST_F(RunnerTest, OrderContextsFollowSideAndFilter) {
  orders["BTCUSDT"] = {
      {1, "SELL", "B", 100, 1, true, false},  {2, "SELL", "B", 101, 1, true, true},
      {3, "SELL", "B", 102, 1, false, false}, {4, "SELL", "other", 103, 1, true, false},
      {5, "BUY", "", 90, 2, true, false},     {6, "BUY", "A", 91, 2, true, false},
  };
  const char* script = "log(order_price .. ' ' .. order_amount .. ' ' .. base .. ' ' .. level)";
  add("B", script, 1, 1);  // BY STRATEGY, contexts of SELL orders
  add("A", script, 0, 0);  // ALL ORDERS, contexts of BUY orders
  add("M", script, 0, 2);  // MANUAL ONLY
  add("N", script, 0, 3);  // NONE
  for (AlgoWindow& w : editor.strategies) start(w);
  editor.strategies[1].obl[6] = {95.0, 96.0};
  tick();
  auto body = [&](size_t i) {
    std::vector<std::string> lines = log_texts(editor.strategies[i]);
    lines.erase(lines.begin());            // the tick header
    lines.pop_back();                      // START
    return lines;
  };
  EXPECT_EQ(body(0), std::vector<std::string>{"100.0 1.0 9999999.0 9999999.0"});
  EXPECT_EQ(body(1), (std::vector<std::string>{"90.0 2.0 0.0 0.0", "91.0 2.0 95.0 96.0"}));
  EXPECT_EQ(body(2), std::vector<std::string>{"90.0 2.0 0.0 0.0"});
  EXPECT_EQ(body(3), std::vector<std::string>{"0.0 0.0 0.0 0.0"});
  // Base and level are kept per order across ticks.
  EXPECT_EQ(editor.strategies[0].obl.at(1), (OrderLevels{kUnsetSellLevel, kUnsetSellLevel}));

  // A filter without matching orders skips the run silently.
  orders.clear();
  const size_t before = editor.strategies[1].run_log.size();
  tick();
  EXPECT_EQ(editor.strategies[1].run_log.size(), before);
}

TEST_F(RunnerTest, BudgetLinesAndSellCredit) {
  AlgoWindow& w = add("S", "order('BUY', 1, 150) order('BUY', 0.5, 100) order('SELL', 0.5, 100)");
  w.sb_a = true;
  w.sb_v = 100;
  start(w);
  tick();
  const AlgoWindow& r = editor.strategies[0];
  const std::vector<std::string> log = log_texts(r);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1], "[SIGNAL SKIP] Insufficient Budget! Req: 150.000000, Avail: 100.000000 USDT");
  EXPECT_EQ(log[2], "\xE2\x86\x92 open order BUY [new] | 0.5 | 100.00");
  EXPECT_EQ(log[3], "\xE2\x86\x92 open order SELL [new] | 0.5 | 100.00");
  // 100 - 50 for the buy, + 50 for the sell's proceeds.
  EXPECT_DOUBLE_EQ(r.sb_r, 100.0);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].first, "limit");
}

TEST_F(RunnerTest, OrderHandlerSettlesOnlyAcceptedOrders) {
  add("P", "");
  add("S", "");
  editor.strategies[0].sb_a = true;
  editor.strategies[0].sb_t = 1;
  editor.strategies[1].sb_a = true;
  order_owner[77] = "P";
  const OrderDesk d = desk();
  OrderRequest sell{"BTCUSDT", "SELL", 0.5, 0.0, "S", 1, 77, 0, 0};

  // A refusal spends nothing, but the order it would have closed is done with.
  accept = false;
  const OrderOutcome refused = editor.on_order_request(d, sell);
  EXPECT_FALSE(refused.placed);
  EXPECT_EQ(refused.reason, "Not enough BTC.");
  EXPECT_EQ(handled, (std::vector<std::pair<int64_t, std::string>>{{77, "S"}}));
  EXPECT_EQ(editor.strategies[0].sb_r, 0.0);
  handled.clear();

  accept = true;
  EXPECT_TRUE(editor.on_order_request(d, sell).placed);
  ASSERT_EQ(placed.back().first, "market");  // price 0: a market order
  EXPECT_EQ(handled, (std::vector<std::pair<int64_t, std::string>>{{77, "S"}}));
  EXPECT_EQ(editor.strategies[0].sb_r, 0.5);  // the parent's strategy, in ASSET
  EXPECT_EQ(editor.strategies[1].sb_r, 0.0);

  order_owner.clear();
  EXPECT_TRUE(editor.on_order_request(d, sell).placed);
  EXPECT_DOUBLE_EQ(editor.strategies[1].sb_r, 50.0);  // its own, in USDT at the live price

  const size_t count = placed.size();
  const std::vector<std::function<void(OrderRequest&)>> faults = {
      [](OrderRequest& r) { r.amount = -1; },
      [](OrderRequest& r) { r.amount = std::nan(""); },
      [](OrderRequest& r) { r.price = -3; },
      [](OrderRequest& r) { r.symbol = "NOPRICE"; },  // a market order with no price to value it
  };
  for (const auto& fault : faults) {
    OrderRequest bad = sell;
    fault(bad);
    const OrderOutcome outcome = editor.on_order_request(d, bad);
    EXPECT_FALSE(outcome.placed);
    EXPECT_FALSE(outcome.reason.empty());
  }
  EXPECT_EQ(placed.size(), count);
  EXPECT_DOUBLE_EQ(editor.strategies[1].sb_r, 50.0);

  // A real account: the client is not asked, and the reason says why.
  simulated = false;
  const OrderOutcome real = editor.on_order_request(desk(), sell);
  EXPECT_FALSE(real.placed);
  EXPECT_EQ(real.reason, "Orders are not placed for real accounts.");
  EXPECT_EQ(placed.size(), count);
  EXPECT_DOUBLE_EQ(editor.strategies[1].sb_r, 50.0);
}

TEST_F(RunnerTest, RefusedOrdersAreSaidOnceAndNotRetried) {
  // A SELL strategy closing a filled BUY it can't sell: one SKIP line with the client's reason,
  // and the BUY leaves its contexts, so nothing fires again on later ticks.
  orders["BTCUSDT"] = {{5, "BUY", "", 90.0, 1.0, true, false}};
  AlgoWindow& seller = add("seller", "order('SELL', order_amount)", 0, 0);
  seller.sb_a = true;
  seller.sb_v = 1000;
  accept = false;
  start(seller);
  for (int i = 0; i < 10; ++i) tick();
  std::vector<std::string> log = log_texts(editor.strategies[0]);
  ASSERT_EQ(log.size(), 3u);  // START, the header, the SKIP line
  EXPECT_EQ(log[1], "[SIGNAL SKIP] Order not placed: SELL 1 | 0.00000000 | Not enough BTC.");
  EXPECT_EQ(placed.size(), 1u);
  EXPECT_EQ(handled, (std::vector<std::pair<int64_t, std::string>>{{5, "seller"}}));
  EXPECT_DOUBLE_EQ(editor.strategies[0].sb_r, 1000.0);

  // On a real account a strategy without contexts says once that no order is placed.
  simulated = false;
  AlgoWindow& buyer = add("buyer", "order('BUY', 1, 99)", 1, 3);
  start(buyer);
  for (int i = 0; i < 10; ++i) tick();
  log = log_texts(editor.strategies[1]);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "[SIGNAL SKIP] Order not placed: BUY 1 | 99.00 | Orders are not placed for real accounts.");

  // Once an order goes through, a later refusal is said again.
  simulated = true;
  accept = true;
  tick();
  accept = false;
  tick();
  log = log_texts(editor.strategies[1]);
  EXPECT_EQ(log[1], "[SIGNAL SKIP] Order not placed: BUY 1 | 99.00 | Not enough BTC.");
  EXPECT_EQ(log[3].rfind("\xE2\x86\x92 open order BUY", 0), 0u) << log[3];
}

TEST_F(RunnerTest, ScriptErrorsGoToTheRunLogOnce) {
  AlgoWindow& w = add("S", "log('tick') if price > 150 then error('too high') end");
  start(w);
  testing::internal::CaptureStderr();
  prices["BTCUSDT"] = 200.0;
  for (int i = 0; i < 3; ++i) tick();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Lua Runtime Error [S]"), std::string::npos);
  std::vector<std::string> log = log_texts(editor.strategies[0]);
  int errors = 0;
  for (const std::string& line : log) errors += line.find("SCRIPT ERROR: ") != std::string::npos;
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(log[log.size() - 2], "\xE2\x86\x92 SCRIPT ERROR: [string \"S\"]:1: too high");  // after START
  EXPECT_TRUE(editor.strategies[0].running);  // it runs on, and a later failure is said again
  prices["BTCUSDT"] = 100.0;
  tick();
  prices["BTCUSDT"] = 200.0;
  testing::internal::CaptureStderr();
  tick();
  testing::internal::GetCapturedStderr();
  log = log_texts(editor.strategies[0]);
  EXPECT_EQ(log[2], "\xE2\x86\x92 SCRIPT ERROR: [string \"S\"]:1: too high");
}

TEST_F(RunnerTest, CmdStopsSelfAndRunsOthers) {
  add("other", "log('other ran')");
  add("S", "set_var('x', 1) cmd('RUN', 'other') cmd('STOP', 'SELF') log('rest')");
  start(editor.strategies[1]);
  tick();
  EXPECT_FALSE(editor.strategies[1].running);
  EXPECT_TRUE(editor.strategies[0].running);
  const std::vector<std::string> log = log_texts(editor.strategies[1]);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], format_log_time(kNow) + " | 100.00 (+0.00%)");
  EXPECT_EQ(log[1], "rest");
  EXPECT_EQ(log[2].rfind("--- END ", 0), 0u);
  EXPECT_TRUE(lua.strategy_variables("S").empty());
  tick();
  EXPECT_EQ(log_texts(editor.strategies[0])[1], "other ran");
}

// A strategy that stops and starts itself in one run keeps its new script: it runs again at the
// next tick, with its run started afresh.
TEST_F(RunnerTest, CmdStopThenRunSelfRunsOnWithItsNewScript) {
  add("S", "log('ran ' .. tostring(get_var('n'))) set_var('n', 1) cmd('STOP', 'SELF') cmd('RUN', 'SELF')");
  start(editor.strategies[0]);
  tick();
  EXPECT_TRUE(editor.strategies[0].running);
  EXPECT_TRUE(lua.has_script("S"));
  tick();
  const std::vector<std::string> log = log_texts(editor.strategies[0]);
  // Each tick: START, then the run's END (said inside the run), then the tick's own lines.
  ASSERT_EQ(log.size(), 8u);
  for (size_t tick_at : {0u, 4u}) {
    EXPECT_EQ(log[tick_at], format_log_time(kNow) + " | 100.00 (+0.00%)");
    EXPECT_EQ(log[tick_at + 1], "ran 0.0") << "its run starts afresh";
    EXPECT_EQ(log[tick_at + 2].rfind("--- END ", 0), 0u);
    EXPECT_EQ(log[tick_at + 3].rfind("--- START ", 0), 0u);
  }
}

TEST_F(RunnerTest, FailedCompileAndRunawayScripts) {
  AlgoWindow& w = add("S", "log('old')");
  start(w);
  tick();
  editor.strategies[0].script = "log('new'";
  const size_t before = editor.strategies[0].run_log.size();
  testing::internal::CaptureStderr();
  start(editor.strategies[0]);
  tick();
  testing::internal::GetCapturedStderr();
  // Not running, the error in the run log, and the old script does not run on.
  EXPECT_FALSE(editor.strategies[0].running);
  ASSERT_EQ(editor.strategies[0].run_log.size(), before + 1);
  EXPECT_EQ(editor.strategies[0].run_log[0].text.rfind("\xE2\x86\x92 SCRIPT NOT STARTED: [string \"S\"]:1:", 0), 0u)
      << editor.strategies[0].run_log[0].text;
  std::vector<std::string> file = read_log_lines(kTestOwner, "S");
  EXPECT_EQ(file.back(), editor.strategies[0].run_log[0].text);

  lua.set_instruction_budget(100000);
  editor.strategies[0].script = "while true do end";
  start(editor.strategies[0]);
  testing::internal::CaptureStderr();
  tick();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(editor.strategies[0].run_log[1].text.find("SCRIPT STOPPED"), std::string::npos);
  // After a restart the log reads back as it was shown: the limit line under its tick's header.
  editor.save_current();
  NodeChainEditor reloaded(lua);
  reloaded.switch_owner(kTestOwner, {});
  ASSERT_EQ(reloaded.strategies.size(), 1u);
  EXPECT_EQ(log_texts(reloaded.strategies[0]), log_texts(editor.strategies[0]));
}

TEST_F(RunnerTest, StopAllSavesAndLogsEnd) {
  add("S", "log('x')");
  start(editor.strategies[0]);
  editor.stop_all();
  EXPECT_FALSE(editor.strategies[0].running);
  EXPECT_EQ(editor.strategies[0].run_log[0].text, "--- END " + format_log_time(kNow) + " ---");
  NodeChainEditor other(lua);
  other.switch_owner(kTestOwner, {});
  EXPECT_EQ(other.strategies[0].title, "S");
  EXPECT_EQ(other.strategies[0].run_log[0].text, "--- END " + format_log_time(kNow) + " ---");
}

// Leaving an account ends the runs of its strategies as their STOP does: each run log closes
// with its END line and the engine keeps nothing of them, so neither says a run goes on that
// no longer does.
TEST_F(RunnerTest, SwitchingAccountsEndsTheRunsOfTheAccountLeft) {
  add("S", "set_var('x', 1) log('ran')");
  add("idle", "log('idle ran')");
  start(editor.strategies[0]);
  tick();
  ASSERT_TRUE(lua.has_script("S"));
  ASSERT_FALSE(lua.strategy_variables("S").empty());
  editor.strategies[1].sb_v = 250;  // an edit not yet saved: the switch saves the account left
  const std::string end = "--- END " + format_log_time(kNow) + " ---";
  editor.switch_owner(kRealOwner, {"BTCUSDT"});
  const std::vector<std::string> file = read_log_lines(kTestOwner, "S");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.back(), end);
  EXPECT_EQ(file.size(), 4u) << "START, the tick's header and line, END";
  EXPECT_TRUE(read_log_lines(kTestOwner, "idle").empty()) << "a strategy that was not running logs nothing";
  EXPECT_FALSE(lua.has_script("S"));
  EXPECT_TRUE(lua.strategy_variables("S").empty());

  tick();
  editor.switch_owner(kTestOwner, {"BTCUSDT"});
  ASSERT_EQ(editor.strategies.size(), 2u);
  EXPECT_EQ(editor.strategies[1].sb_v, 250);
  EXPECT_EQ(log_texts(editor.strategies[0]).front(), end);
  tick();
  EXPECT_EQ(read_log_lines(kTestOwner, "S"), file) << "no run goes on after the switch back";
  NodeChainEditor reloaded(lua);
  reloaded.switch_owner(kTestOwner, {});
  ASSERT_EQ(reloaded.strategies.size(), 2u);
  EXPECT_EQ(log_texts(reloaded.strategies[0]), log_texts(editor.strategies[0])) << "and so after a restart";
}

// When the display goes, the UI thread may be inside a Strategies page frame, holding
// worker_mutex: the save at that moment waits for the lock only so long, not at all when the
// thread asking holds it itself, and when it can't get it, leaves the strategies file as the
// last edit saved it.
TEST_F(RunnerTest, DisplayLossSaveWaitsForTheWorkerLockOnlySoLong) {
  enum class Holder { another_keeps, another_lets_go, caller };
  // The wait leaves room for a loaded machine to wake the holder after its 20 ms; a save that
  // waited for the lock without a bound would wait for the holder's 30 s.
  const auto bound = slowed(std::chrono::seconds(5));
  const auto wait = slowed(std::chrono::milliseconds(1000));
  struct Case {
    const char* name;
    Holder holder;
    std::chrono::milliseconds wait;
    bool saved;
  } cases[] = {{"lock held throughout", Holder::another_keeps, wait, false},
               {"lock let go during the wait", Holder::another_lets_go, wait, true},
               // A wait longer than the bound: returning at once is told apart from waiting it out.
               {"held by the calling thread itself", Holder::caller, 2 * bound, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeChainEditor ed(lua);
    ed.owner = kTestOwner;
    ed.loaded = true;
    ed.now_ms = [] { return kNow; };
    ed.tick_period = std::chrono::hours(1);
    AlgoWindow w;
    w.title = "SAVED";
    w.script = "log('x')";
    ed.strategies.push_back(std::move(w));
    ed.strategies[0].running = true;
    ed.set_running(ed.strategies[0], true);
    ed.save_current();
    ed.start_worker(market);

    std::atomic<bool> held{false}, returned{false};
    std::unique_lock own(ed.worker_mutex, std::defer_lock);
    std::thread holder;
    if (c.holder == Holder::caller) {
      own.lock();
      ed.strategies[0].title = "UNSAVED";  // an edit in the middle of this thread's frame
    } else {
      holder = std::thread([&] {
        std::lock_guard lock(ed.worker_mutex);
        ed.strategies[0].title = "UNSAVED";  // an edit in the middle of a frame
        held = true;
        if (c.holder == Holder::another_lets_go) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        else wait_until([&] { return returned.load(); }, std::chrono::seconds(30));
      });
      ASSERT_TRUE(wait_until([&] { return held.load(); }));
    }
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(ed.stop_and_save_within(c.wait), c.saved);
    const auto took = std::chrono::steady_clock::now() - begun;
    returned = true;
    if (own.owns_lock()) own.unlock();
    if (holder.joinable()) holder.join();
    EXPECT_LT(took, bound);

    NodeChainEditor reread(lua);
    reread.switch_owner(kTestOwner, {});
    ASSERT_EQ(reread.strategies.size(), 1u);
    EXPECT_EQ(reread.strategies[0].title, c.saved ? "UNSAVED" : "SAVED");
    const auto& log = reread.strategies[0].run_log;
    EXPECT_EQ(!log.empty() && log[0].text.rfind("--- END ", 0) == 0, c.saved);  // stopped when it could be
  }
}

TEST_F(RunnerTest, WorkerWakesOnDataAndStops) {
  editor.tick_period = std::chrono::hours(1);
  std::mutex m;
  std::condition_variable cv;
  int snapshots = 0;
  market.snapshot_prices = [&] {
    std::lock_guard lock(m);
    ++snapshots;
    cv.notify_all();
  };
  add("S", "log('tick')");
  {
    std::lock_guard lock(editor.worker_mutex);
    start(editor.strategies[0]);
  }
  editor.start_worker(market);
  editor.start_worker(market);  // a second start does nothing
  // A wake sent while the runner has not reached its wait yet may pass unseen (the wake takes
  // no lock), so keep waking: with an hour between ticks only a wake can bring the tick.
  {
    std::unique_lock lock(m);
    const auto limit = std::chrono::steady_clock::now() + slowed(std::chrono::seconds(10));
    while (snapshots < 1 && std::chrono::steady_clock::now() < limit) {
      editor.wake_worker();
      cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return snapshots >= 1; });
    }
    ASSERT_GE(snapshots, 1);
  }
  // The runner is waiting for an hour now: stopping must still end it at once.
  const auto stop_start = std::chrono::steady_clock::now();
  editor.stop_worker();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_start, slowed(std::chrono::seconds(5)));
  std::lock_guard lock(editor.worker_mutex);
  EXPECT_GE(log_texts(editor.strategies[0]).size(), 3u);
}

}  // namespace
