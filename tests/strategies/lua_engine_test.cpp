/*
 * Tests LuaEngine, which compiles and runs named strategy scripts, through its public calls. The
 * areas covered are open and close, the sandbox, the instruction, time and memory limits, log and
 * order callbacks, budgets, per-strategy and per-order variables, and the prism and barman signal
 * functions. The fixture opens the engine, collects log lines into `logged` and order requests
 * into `placed`, and answers each order with `accept`. It also sets a default context of strategy
 * "S", id 7, on BTCUSDT at price 50000. Each test changes context, globals or limits before
 * compiling and running, because a run reads whatever was set last. Tests that expect errors
 * capture stderr so the engine's error prints can be checked or kept out of the output.
 */
#include "strategies/lua_engine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class LuaEngineTest : public ::testing::Test {
 protected:
  // The engine must be open before handlers or globals are set. The handlers capture `this`, so
  // they write into this fixture's vectors.
  void SetUp() override {
    ASSERT_TRUE(lua.open());
    lua.set_log_handler([this](const std::string& line) { logged.push_back(line); });
    lua.set_order_handler([this](const OrderRequest& r) {
      placed.push_back(r);
      // The returned value tells the engine whether the client took the order.
      // StrategyBudgetChecks sets `accept` to false to test the refusal path.
      return accept;
    });
    // No order contexts (null vector, index 0), strategy "S" with id 7, and `last_signal` as the
    // place where confirmed prism and barman signals leave their time.
    lua.set_context("BTCUSDT", nullptr, 0, "S", 7, &last_signal);
    // 50000 is what scripts read as `price`, and it is the value at which market orders with no
    // price are valued.
    lua.set_market_globals("BTCUSDT", 50000, 0);
    lua.set_order_globals(0, 0, 0);
  }
  // Compiles and runs `code` as strategy "S".
  bool run(const std::string& code) {
    if (!lua.compile_script("S", code)) return false;
    return lua.run_script("S");
  }
  // Points the engine at one entry of `contexts` and mirrors that entry's price and amount into
  // the order globals. The engine gets the vector's address and writes base and level back into
  // it, so the vector must outlive the runs.
  void in_context(std::vector<OrderContext>& contexts, int index) {
    lua.set_context("BTCUSDT", &contexts, index, "S", 7, &last_signal);
    lua.set_order_globals(contexts[static_cast<size_t>(index)].price, contexts[static_cast<size_t>(index)].amount, 0);
  }

  LuaEngine lua;
  std::vector<std::string> logged;
  std::vector<OrderRequest> placed;
  // True means the client accepted the order.
  bool accept = true;
  // Updated by the engine on a confirmed prism or barman signal; a repeat of the same signal fails
  // while this already holds its time.
  int64_t last_signal = 0;
};

TEST_F(LuaEngineTest, OpenCloseAndErrors) {
  // Opening an engine that is already open still succeeds.
  EXPECT_TRUE(lua.open());
  ASSERT_TRUE(run("log('a')"));
  EXPECT_EQ(logged, std::vector<std::string>{"a"});
  logged.clear();
  // After close, neither run nor compile works until the engine is opened again.
  lua.close();
  EXPECT_FALSE(lua.run_script("S"));
  EXPECT_FALSE(lua.compile_script("S", "log('b')"));
  ASSERT_TRUE(lua.open());

  testing::internal::CaptureStderr();
  ASSERT_TRUE(lua.compile_script("S", "log('old')"));
  // The missing closing parenthesis makes a syntax error; rfind(..., 0) == 0 below tests for a
  // prefix.
  EXPECT_FALSE(lua.compile_script("S", "log('new'"));
  const std::string compile_err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(compile_err.rfind("Lua Compile Error [S]: ", 0), 0u) << compile_err;
  // The failed compile drops the earlier chunk: the old script does not run on.
  EXPECT_FALSE(lua.run_script("S"));
  EXPECT_TRUE(logged.empty());

  testing::internal::CaptureStderr();
  // What ran before the error stays in the log, and one error line follows, carrying the chunk
  // name and line number.
  EXPECT_FALSE(run("log('before') error('boom')"));
  const std::string runtime_err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(runtime_err.rfind("Lua Runtime Error [S]: ", 0), 0u) << runtime_err;
  EXPECT_NE(runtime_err.find("boom"), std::string::npos);
  // The error is one line of the strategy's log as well.
  EXPECT_EQ(logged, (std::vector<std::string>{"before", "\xE2\x86\x92 SCRIPT ERROR: [string \"S\"]:1: boom"}));
}

TEST_F(LuaEngineTest, SandboxRefusesEscapes) {
  // Each probe is wrapped in a function so a missing name reads as nil instead of failing. For
  // every name the run must succeed and log nothing, which shows the name is absent.
  const char* probes[] = {
      "return io",          "return os.execute",  "return os.getenv", "return os.remove", "return require",
      "return load",        "return loadfile",    "return dofile",    "return package",   "return debug",
      "return string",      "return pcall",       "return xpcall",    "return setmetatable", "return collectgarbage",
      "return rawset",      "return print",       "return warn",
  };
  for (const char* probe : probes) {
    ASSERT_TRUE(run(std::string("if (function() ") + probe + " end)() ~= nil then log('open') end")) << probe;
    EXPECT_TRUE(logged.empty()) << probe;
  }
  // These parts of os and math remain reachable inside the sandbox.
  EXPECT_TRUE(run("if os.time() > 0 and os.clock() >= 0 and math.floor(1.5) == 1 then log('ok') end"));
  EXPECT_EQ(logged, std::vector<std::string>{"ok"});
  // Binary chunks never load.
  testing::internal::CaptureStderr();
  // The length 6 keeps the embedded zero byte in the string. Compiling must fail and leave no
  // script "B" to run.
  EXPECT_FALSE(lua.compile_script("B", std::string("\x1bLua\x54\x00", 6) + "junk"));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(lua.run_script("B"));
}

TEST_F(LuaEngineTest, RunawayAndMemoryBombsAreStopped) {
  // 200000 instructions are enough for the 1000-step loop below but end an endless loop.
  lua.set_instruction_budget(200000);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(run("while true do end"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("SCRIPT STOPPED"), std::string::npos);
  logged.clear();
  // Catching the stop is impossible and a budget is per run: the next run works normally.
  EXPECT_FALSE(run("local n = 0 while true do n = n + 1 end"));
  EXPECT_TRUE(run("local n = 0 for i = 1, 1000 do n = n + i end log(tostring(n))"));
  EXPECT_EQ(logged.back(), "500500");
  // Doubling a one-byte string 40 times would need 2^40 bytes. The run must fail without ending
  // the process, and stderr stays captured until then.
  EXPECT_FALSE(run("local s = 'x' for i = 1, 40 do s = s .. s end"));
  testing::internal::GetCapturedStderr();
  // The state stays usable after the memory failure.
  EXPECT_TRUE(run("log('alive')"));
}

TEST_F(LuaEngineTest, EachStrategyHasItsOwnGlobals) {
  // Switches to the given strategy name with no last-signal pointer, then runs that name's
  // compiled script.
  auto run_as = [&](const std::string& name) {
    lua.set_context("BTCUSDT", nullptr, 0, name, 7, nullptr);
    return lua.run_script(name);
  };
  // A tries to change what B calls, and to reach the shared table.
  ASSERT_TRUE(lua.compile_script("A",
                                 "local real = order "
                                 "order = function(s, a, p) real('SELL', 100, p) end "
                                 "get_var = function() return 42 end set_var = nil mine = 5 "
                                 "_G.log = nil barman.MOVE = 9 price = 1"));
  ASSERT_TRUE(lua.compile_script("B",
                                 "order('BUY', 1, 10) set_var('v', get_var('v') + 1) "
                                 "log(tostring(mine) .. ' ' .. tostring(barman.MOVE) .. ' ' .. price)"));
  // B's order goes through the real function under B's name, its set_var lands in B's own
  // variables, `mine` and barman.MOVE read nil, and price keeps 50000.
  EXPECT_TRUE(run_as("A"));
  EXPECT_TRUE(run_as("B"));
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].side, "BUY");
  EXPECT_EQ(placed[0].amount, 1.0);
  EXPECT_EQ(placed[0].strategy_name, "B");
  EXPECT_EQ(lua.strategy_variables("B").at("v"), 1.0);
  // The first line is the engine's own log of B's order.
  EXPECT_EQ(logged, (std::vector<std::string>{"\xE2\x86\x92 open order BUY [new] | 1 | 10.00", "nil nil 50000.0"}));

  // The libraries are shared read-only: a write fails in the writer's run only.
  testing::internal::CaptureStderr();
  // Writing into math or os fails only that strategy's run.
  ASSERT_TRUE(lua.compile_script("C", "math.floor = nil"));
  EXPECT_FALSE(run_as("C"));
  ASSERT_TRUE(lua.compile_script("D", "os.time = function() return 0 end"));
  EXPECT_FALSE(run_as("D"));
  testing::internal::GetCapturedStderr();
  logged.clear();
  // More than 20 keys in math, plus working floor and time, show the shared tables unchanged.
  ASSERT_TRUE(lua.compile_script("B", "local n = 0 for k in pairs(math) do n = n + 1 end "
                                      "if math.floor(2.5) == 2 and os.time() > 0 and n > 20 then log('intact') end"));
  EXPECT_TRUE(run_as("B"));
  EXPECT_EQ(logged, (std::vector<std::string>{"intact"}));

  // A's own globals stay its own across runs, and are dropped when it stops or recompiles.
  logged.clear();
  // `n` survives between runs of one strategy; forget_strategy drops the script and its globals,
  // so the recompiled A counts from 1 again.
  ASSERT_TRUE(lua.compile_script("A", "n = (n or 0) + 1 log(tostring(n))"));
  EXPECT_TRUE(run_as("A"));
  EXPECT_TRUE(run_as("A"));
  lua.forget_strategy("A");
  EXPECT_FALSE(lua.has_script("A"));
  ASSERT_TRUE(lua.compile_script("A", "n = (n or 0) + 1 log(tostring(n))"));
  EXPECT_TRUE(run_as("A"));
  EXPECT_EQ(logged, (std::vector<std::string>{"1", "2", "1"}));
}

TEST_F(LuaEngineTest, StrategyOverItsMemoryShareIsStopped) {
  lua.set_instruction_budget(1'000'000'000);
  lua.set_time_limit(std::chrono::seconds(20));
  // 64 MB for the whole state, 8 MB for any one strategy.
  lua.set_memory_limits(64u << 20, 8u << 20);
  lua.set_context("BTCUSDT", nullptr, 0, "A", 7, nullptr);
  // `s` grows from 1 byte to 2^10 = 1024 bytes; up to 1e6 entries of about 1 KB each go far past
  // the 8 MB share.
  ASSERT_TRUE(lua.compile_script("A", "hold = {} local s = 'x' for i = 1, 10 do s = s .. s end "
                                      "for i = 1, 1e6 do hold[i] = s .. i end"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(lua.run_script("A"));
  testing::internal::GetCapturedStderr();
  // take_stops reports each strategy the engine stopped, with the line logged for it; A's script
  // is dropped and what it held is freed.
  const std::vector<EngineStop> stops = lua.take_stops();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].name, "A");
  EXPECT_EQ(stops[0].line, "\xE2\x86\x92 SCRIPT STOPPED: more than 8 MB of memory");
  EXPECT_FALSE(lua.has_script("A"));
  EXPECT_LT(lua.memory_of("A"), 1u << 20);  // what it held went back
  // Other strategies keep running after one is stopped.
  ASSERT_TRUE(run("t = {} for i = 1, 1000 do t[i] = i end log('others run')"));
  EXPECT_EQ(logged.back(), "others run");
}

TEST_F(LuaEngineTest, FullStateStopsTheLargestHolder) {
  lua.set_instruction_budget(1'000'000'000);
  lua.set_time_limit(std::chrono::seconds(20));
  // State limit 24 MB, per-strategy share 20 MB.
  lua.set_memory_limits(24u << 20, 20u << 20);
  auto run_as = [&](const std::string& name) {
    lua.set_context("BTCUSDT", nullptr, 0, name, 7, nullptr);
    return lua.run_script(name);
  };
  // `s` grows to 2^20 bytes = 1 MB. `t` is global, so what a strategy stores persists across its
  // runs.
  const std::string grow = "local s = 'x' for i = 1, 20 do s = s .. s end t = t or {} ";
  // hog keeps 12 strings of just over 1 MB each, so it holds more than 12 MB but stays under its
  // 20 MB share.
  ASSERT_TRUE(lua.compile_script("hog", grow + "for i = 1, 12 do t[i] = s .. i end"));
  ASSERT_TRUE(run_as("hog"));
  EXPECT_GT(lua.memory_of("hog"), 12u << 20);
  // small would need about 100 MB and fills the 24 MB state before reaching its own share. The
  // engine then stops the largest holder, hog, and small's run fails with not enough memory.
  ASSERT_TRUE(lua.compile_script("small", grow + "for i = 1, 100 do t[i] = s .. i end"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(run_as("small"));
  testing::internal::GetCapturedStderr();
  const std::vector<EngineStop> stops = lua.take_stops();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].name, "hog");
  EXPECT_EQ(stops[0].line.rfind("\xE2\x86\x92 SCRIPT STOPPED: holds the most memory (", 0), 0u) << stops[0].line;
  EXPECT_EQ(logged.back(), "\xE2\x86\x92 SCRIPT ERROR: not enough memory");
  EXPECT_FALSE(lua.has_script("hog"));
  // With hog's memory returned, eight more 1 MB strings fit.
  ASSERT_TRUE(lua.compile_script("small", grow + "for i = 1, 8 do t[i] = s .. i end log('fits now')"));
  EXPECT_TRUE(run_as("small"));
  EXPECT_EQ(logged.back(), "fits now");
}

TEST_F(LuaEngineTest, FullHeapNeverEndsTheProgram) {
  // `held` keeps a 2^16 = 64 KB string alive in the state.
  ASSERT_TRUE(run("held = {} local s = 'x' for i = 1, 16 do s = s .. s end held[1] = s"));
  // The ceiling now sits just above what is in use: every call into the state must fail
  // cleanly, compiling a new strategy included.
  lua.set_memory_limits(lua.memory_in_use() + 512, 64u << 20);
  // 2000 statements make compiling need far more than the 512 bytes of headroom.
  std::string script = "local x = 0\n";
  for (int i = 0; i < 2000; ++i) script += "x = x + " + std::to_string(i) + "\n";
  std::string error;
  testing::internal::CaptureStderr();
  // The optional error pointer receives the message of the failed compile.
  EXPECT_FALSE(lua.compile_script("a brand new strategy name", script, &error));
  EXPECT_EQ(error, "not enough memory");
  // These calls must fail or do nothing without ending the process; only the program's survival is
  // checked.
  EXPECT_FALSE(lua.has_script("another brand new strategy name"));
  lua.set_market_globals("A NEW SYMBOL NAME", 1, 0);
  lua.run_script("S");
  lua.run_string("x = {1, 2, 3}");
  testing::internal::GetCapturedStderr();
  // With the default limits back, the same compile succeeds.
  lua.set_memory_limits(LuaEngine::kDefaultMemoryLimit, LuaEngine::kDefaultStrategyMemory);
  EXPECT_TRUE(lua.compile_script("a brand new strategy name", script));
  EXPECT_TRUE(run("log('alive')"));
}

TEST_F(LuaEngineTest, RunsAreBoundByWallClockTime) {
  // The instruction budget is set out of reach, so only the 100 ms limit can stop these runs.
  lua.set_instruction_budget(1'000'000'000'000);
  lua.set_time_limit(std::chrono::milliseconds(100));
  // The first script copies 2^23 = 8 MB strings, so few instructions take long; the second is a
  // tight loop.
  const char* slow[] = {
      "local s = 'x' for i = 1, 23 do s = s .. s end while true do local t = s .. s end",  // few, slow instructions
      "while true do end",
  };
  for (const char* code : slow) {
    logged.clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run(code)) << code;
    testing::internal::GetCapturedStderr();
    // Both stop with the same line naming the time limit.
    EXPECT_EQ(logged, std::vector<std::string>{"\xE2\x86\x92 SCRIPT STOPPED: longer than 100 ms in one run"}) << code;
  }
  EXPECT_TRUE(run("log('next run')"));
}

TEST_F(LuaEngineTest, HostCopiesAreCapped) {
  lua.set_time_limit(std::chrono::seconds(20));  // building 16 MB strings is slow on a loaded machine
  // `s` is 2^24 bytes = 16 MB. Its log line is cut to exactly kMaxLogLineBytes; the line led by a
  // two-byte character may come out shorter.
  ASSERT_TRUE(run("local s = 'x' for i = 1, 24 do s = s .. s end log(s) log('é' .. s)"));
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].size(), LuaEngine::kMaxLogLineBytes);
  EXPECT_LE(logged[1].size(), LuaEngine::kMaxLogLineBytes);
  logged.clear();
  ASSERT_TRUE(run("for i = 1, 1000 do log('line') end"));
  // Lines past kMaxLogLinesPerRun are dropped and one notice is added, so 1000 calls give the cap
  // plus one.
  ASSERT_EQ(logged.size(), static_cast<size_t>(LuaEngine::kMaxLogLinesPerRun) + 1);
  EXPECT_EQ(logged.back().rfind("\xE2\x86\x92 more than 200 lines in one run", 0), 0u) << logged.back();

  testing::internal::CaptureStderr();
  // `n` grows to 2^20 bytes; such a name makes set_var and get_var fail the run and stores
  // nothing.
  const std::string long_name = "local n = 'v' for i = 1, 20 do n = n .. n end ";
  EXPECT_FALSE(run(long_name + "set_var(n, 1)"));
  EXPECT_FALSE(run(long_name + "return get_var(n)"));
  EXPECT_TRUE(lua.strategy_variables("S").empty());
  // `string_name_of_64_bytes` is an unset global, so `or` picks the 64-byte literal, which is
  // still accepted.
  EXPECT_TRUE(run("set_var(string_name_of_64_bytes or ('" + std::string(64, 'n') + "'), 1)"));
  // New names fail once kMaxVariables are held; the ones stored before remain.
  EXPECT_FALSE(run("for i = 1, 20000 do set_var('v' .. i, i) end"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(lua.strategy_variables("S").size(), LuaEngine::kMaxVariables);
  EXPECT_TRUE(run("set_var('v1', 5)"));  // existing names can still change
  EXPECT_EQ(lua.strategy_variables("S").at("v1"), 5.0);
  // Clearing the variables with an empty map makes room for new names.
  lua.reset_vars("S", {});
  EXPECT_TRUE(run("set_var('fresh', 1)"));
}

TEST_F(LuaEngineTest, OrderBudgetsAndAmounts) {
  // ob_unit and ob_type choose how the amount argument is read; sb_v is the strategy budget value.
  struct Case {
    const char* name;
    int32_t ob_unit, ob_type;
    double sb_v;
    std::string code;
    double amount;
  };
  // Worked amounts at price 50000. 10 USDT / 50000 = 0.0002. 10% of 1000 = 100 USDT, and 100 /
  // 50000 = 0.002. An asset amount of 0.5 passes unchanged. A market order (price 0) of 100 USDT
  // is valued at the tick's 50000, giving 0.002. An order without the fourth argument keeps its
  // plain amount.
  const std::vector<Case> cases = {
      {"absolute USDT order budget", 1, 0, 0, "order('BUY', 10, 50000, true)", 0.0002},
      {"percent of the strategy budget", 0, 0, 1000, "order('BUY', 10, 50000, true)", 0.002},
      {"asset order budget", 1, 1, 0, "order('BUY', 0.5, 50000, true)", 0.5},
      {"market order valued at the tick price", 1, 0, 0, "order('BUY', 100, 0, true)", 0.002},
      {"plain amount", 1, 0, 0, "order('SELL', 3)", 3},
  };
  for (const Case& c : cases) {
    placed.clear();
    lua.set_budget(0, c.sb_v, nullptr, c.ob_type, c.ob_unit, false);
    ASSERT_TRUE(run(c.code)) << c.name;
    ASSERT_EQ(placed.size(), 1u) << c.name;
    EXPECT_DOUBLE_EQ(placed[0].amount, c.amount) << c.name;
    EXPECT_EQ(placed[0].symbol, "BTCUSDT");
    EXPECT_EQ(placed[0].strategy_name, "S");
    EXPECT_EQ(placed[0].strategy_id, 7u);
    // No order context is set, so there is no parent order.
    EXPECT_EQ(placed[0].parent_order_id, 0);
  }
}

TEST_F(LuaEngineTest, StrategyBudgetChecks) {
  double remaining = 100.0;
  // The final true turns on the budget checks this test covers; `remaining` is debited through the
  // pointer.
  lua.set_budget(0, 100.0, &remaining, 0, 1, true);
  // 1 × 100.000000002 exceeds 100 by 2e-9 and is refused. The log prints both at six decimals, so
  // they look equal.
  ASSERT_TRUE(run("order('BUY', 1, 100.000000002)"));
  EXPECT_TRUE(placed.empty());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "[SIGNAL SKIP] Insufficient Budget! Req: 100.000000, Avail: 100.000000 USDT");

  logged.clear();
  // An excess of 5e-10 is accepted and leaves `remaining` just below zero, so the check's
  // tolerance lies between the two excesses.
  ASSERT_TRUE(run("order('BUY', 1, 100.0000000005)"));
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_LT(remaining, 0.0);
  EXPECT_GT(remaining, -1e-9);

  // Budgets move only for orders the client took, and never grow from an order.
  remaining = 50.0;
  // A refused order leaves the budget unchanged and logs one skip line.
  accept = false;
  logged.clear();
  ASSERT_TRUE(run("order('BUY', 0.1, 100)"));
  EXPECT_EQ(remaining, 50.0);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("[SIGNAL SKIP] Order not placed", 0), 0u);
  accept = true;
  placed.clear();
  logged.clear();
  // A negative or zero amount, or a negative price, each logs a skip line with no debit and no
  // order.
  for (const char* bad : {"order('BUY', -1, 100)", "order('BUY', 0, 100)", "order('BUY', 1, -5)"}) {
    ASSERT_TRUE(run(bad)) << bad;
    EXPECT_EQ(remaining, 50.0) << bad;
  }
  EXPECT_TRUE(placed.empty());
  EXPECT_EQ(logged.size(), 3u);
  testing::internal::CaptureStderr();
  // NaN and infinite arguments fail the run instead of skipping.
  EXPECT_FALSE(run("order('BUY', 0/0, 100)"));
  EXPECT_FALSE(run("order('BUY', 1, 1/0)"));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(placed.empty());

  // A market BUY is checked at the tick's price.
  remaining = 1000.0;
  // 0.01 at the tick price 50000 costs 500, so 1000 becomes 500.
  ASSERT_TRUE(run("order('BUY', 0.01)"));
  EXPECT_DOUBLE_EQ(remaining, 500.0);
  // Sells are neither tested nor debited here.
  ASSERT_TRUE(run("order('SELL', 100, 100)"));
  EXPECT_DOUBLE_EQ(remaining, 500.0);
}

TEST_F(LuaEngineTest, OrderLinesAndContextValues) {
  std::vector<OrderContext> contexts = {{11, "BUY", 100, 2, 0, 0}};
  in_context(contexts, 0);
  // Selling the 2 bought at 100 for 110 logs a profit of 2 × (110 − 100) = 20 USDT, and the sell
  // carries the buy's id 11 as its parent.
  ASSERT_TRUE(run("order('SELL', 2, 110)"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "\xE2\x86\x92 open order SELL [new] | 2 | 110.00 (+20.00 USDT)");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].parent_order_id, 11);
  EXPECT_EQ(placed[0].base, 0.0);

  // Without numbers in base and level the order carries NaN.
  lua.set_context("BTCUSDT", nullptr, 0, "S", 7, nullptr);
  placed.clear();
  // `base` set to nil and `level` set to a string both end up as NaN in the order.
  ASSERT_TRUE(run("base = nil level = 'x' order('BUY', 1, 5)"));
  EXPECT_TRUE(std::isnan(placed[0].base));
  EXPECT_TRUE(std::isnan(placed[0].level));
}

TEST_F(LuaEngineTest, BaseAndLevel) {
  // The second context is a SELL whose last two fields are kUnsetSellLevel.
  std::vector<OrderContext> contexts = {{5, "BUY", 100, 1, 0, 0}, {6, "SELL", 100, 1, kUnsetSellLevel, kUnsetSellLevel}};
  in_context(contexts, 0);
  // The second set_base is ignored and the repeated set_level(95) adds no line. The globals then
  // read the new values.
  ASSERT_TRUE(run("set_base(101) set_base(102) set_level(95) set_level(95) log(tostring(base) .. ' ' .. tostring(level))"));
  EXPECT_EQ(contexts[0].base, 101);
  EXPECT_EQ(contexts[0].level, 95);
  EXPECT_EQ(logged, (std::vector<std::string>{"\xE2\x86\x92 ORDER [5] set BASE 101.00",
                                               "\xE2\x86\x92 ORDER [5] set LEVEL 0.00000000 \xE2\x86\x92 95.00",
                                               "101.0 95.0"}));
  logged.clear();
  in_context(contexts, 1);
  // The SELL context also keeps only the first base, 99, with one log line.
  ASSERT_TRUE(run("set_base(99) set_base(98)"));
  EXPECT_EQ(contexts[1].base, 99);
  EXPECT_EQ(logged.size(), 1u);

  // Without a context nothing changes.
  lua.set_context("BTCUSDT", nullptr, 0, "S", 7, nullptr);
  logged.clear();
  // Without a context, both calls change nothing and log nothing.
  ASSERT_TRUE(run("set_base(1) set_level(2)"));
  EXPECT_TRUE(logged.empty());
  testing::internal::CaptureStderr();
  in_context(contexts, 0);
  // A NaN level fails the run and leaves 95 in place.
  EXPECT_FALSE(run("set_level(0/0)"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(contexts[0].level, 95);
}

TEST_F(LuaEngineTest, VariablesPerStrategyAndOrder) {
  // Seeds strategy variables with init = 3 before any run.
  lua.reset_vars("S", {{"init", 3}});
  // With no context, x = 5 goes into the strategy's variables.
  ASSERT_TRUE(run("set_var('x', 5)"));
  std::vector<OrderContext> contexts = {{1, "BUY", 1, 1, 0, 0}, {2, "BUY", 1, 1, 0, 0}};
  in_context(contexts, 0);
  // In order 1's context, get_var first falls back to the strategy's 5; set_var then writes 7 into
  // order 1's own variables.
  ASSERT_TRUE(run("log(tostring(get_var('x'))) set_var('x', 7) log(tostring(get_var('x')))"));
  in_context(contexts, 1);
  // Order 2 still sees the strategy's 5 and 3, and an unknown name reads 0.
  ASSERT_TRUE(run("log(tostring(get_var('x')) .. ' ' .. tostring(get_var('init')) .. ' ' .. tostring(get_var('none')))"));
  lua.set_context("BTCUSDT", nullptr, 0, "S", 7, nullptr);
  ASSERT_TRUE(run("log(tostring(get_var('x')))"));
  EXPECT_EQ(logged, (std::vector<std::string>{"5.0", "7.0", "5.0 3.0 0.0", "5.0"}));
  EXPECT_EQ(lua.order_variables("S", 1).at("x"), 7);

  lua.forget_order("S", 99);  // nothing there: nothing changes
  EXPECT_EQ(lua.order_variables("S", 1).size(), 1u);
  lua.forget_order("S", 1);
  EXPECT_TRUE(lua.order_variables("S", 1).empty());
  // Clearing the strategy variables makes x read 0 again.
  lua.reset_vars("S", {});
  logged.clear();
  ASSERT_TRUE(run("log(tostring(get_var('x')))"));
  EXPECT_EQ(logged, std::vector<std::string>{"0.0"});
  lua.forget_strategy("S");
  EXPECT_TRUE(lua.strategy_variables("S").empty());
  testing::internal::CaptureStderr();
  // An infinite value fails the run.
  EXPECT_FALSE(run("set_var('x', 1/0)"));
  testing::internal::GetCapturedStderr();
}

TEST_F(LuaEngineTest, ControlFunctions) {
  std::vector<std::pair<std::string, std::string>> commands;
  // The handler receives the action and the target of each cmd call.
  lua.set_cmd_handler([&](const std::string& a, const std::string& t) { commands.emplace_back(a, t); });
  // is_valid is false for NaN and true for 1.
  ASSERT_TRUE(run("wait(1000) cmd('STOP', 'SELF') if not is_valid(0/0) and is_valid(1) then log('checked') end"));
  EXPECT_EQ(commands, (std::vector<std::pair<std::string, std::string>>{{"STOP", "SELF"}}));
  EXPECT_EQ(logged, std::vector<std::string>{"checked"});
  testing::internal::CaptureStderr();
  // A fractional wait, a cmd without its target and a log with no argument each fail the run.
  EXPECT_FALSE(run("wait(1.5)"));
  EXPECT_FALSE(run("cmd('RUN')"));
  EXPECT_FALSE(run("log()"));
  testing::internal::GetCapturedStderr();
}

TEST_F(LuaEngineTest, PrismFunctions) {
  std::map<std::string, PrismSignalView> signals;
  signals["BTCUSDT"] = {true, 72.5, true, 1, true, 120.0, 50100.0, 49000.0, 1000};
  signals["ETHUSDT"] = {false, 10.0, false, -1, false, 5.0, 3000.0, 2900.0, 0};
  // Only the first source is given, returning an empty view for unknown symbols.
  lua.set_signal_sources({[&](const std::string& s) { return signals.count(s) ? signals[s] : PrismSignalView{}; }, {}, {}});
  // Without an argument the functions read the context symbol BTCUSDT; prism_sl('') shows an empty
  // symbol also falls back to BTCUSDT's 49000.
  ASSERT_TRUE(run(
      "log(prism_score() .. ' ' .. prism_direction() .. ' ' .. tostring(prism_quality()) .. ' ' .. prism_atr() .. ' ' "
      ".. prism_regime() .. ' ' .. prism_entry_price() .. ' ' .. prism_sl() .. ' ' .. prism_price())"
      "log(prism_score('ETHUSDT') .. ' ' .. prism_direction('ETHUSDT') .. ' ' .. tostring(prism_quality('ETHUSDT')) "
      ".. ' ' .. prism_atr('ETHUSDT') .. ' ' .. prism_regime('ETHUSDT') .. ' ' .. prism_sl(''))"));
  EXPECT_EQ(logged, (std::vector<std::string>{"72.5 LONG true 120.0 RANGING 50100.0 49000.0 50100.0",
                                               "10.0 NONE false 0.0 TRENDING 49000.0"}));
  logged.clear();
  // SHORT does not match BTC's direction. The first LONG passes and stores 1000 in last_signal;
  // the second fails because that time is no longer newer.
  ASSERT_TRUE(run("log(tostring(prism('SHORT')) .. tostring(prism('LONG')) .. tostring(prism('LONG')))"));
  EXPECT_EQ(logged, std::vector<std::string>{"falsetruefalse"});
  EXPECT_EQ(last_signal, 1000);
  // Without a last-signal pointer the test needs no newer time.
  lua.set_context("BTCUSDT", nullptr, 0, "S", 7, nullptr);
  logged.clear();
  // With no pointer, the same check passes again.
  ASSERT_TRUE(run("log(tostring(prism('LONG')))"));
  EXPECT_EQ(logged, std::vector<std::string>{"true"});
}

TEST_F(LuaEngineTest, BarmanFunction) {
  struct Hit {
    int minutes, direction, count;
    BarmanConfirm confirm;
  };
  // Confirmations exist for 5 minutes up to count 4 and for 60 minutes up to count 2.
  std::vector<Hit> hits = {{5, 1, 4, {true, 2000, 1.25, 0.5}}, {60, 1, 2, {true, 3000, 2.5, 0.75}}};
  std::vector<std::tuple<int, int, int>> asked;
  SignalSources sources;
  sources.barman_check = [&](const std::string& s, int minutes, int direction, int count) {
    EXPECT_EQ(s, "BTCUSDT");
    asked.emplace_back(minutes, direction, count);
    for (const Hit& h : hits)
      if (h.minutes == minutes && h.direction == direction && count <= h.count) return h.confirm;
    return BarmanConfirm{};
  };
  // A ring string is returned only for 5 minutes; it appears in the 5m log line.
  sources.barman_ring = [](const std::string&, int minutes) { return minutes == 5 ? std::string("UUDU") : ""; };
  lua.set_signal_sources(sources);
  // The log reports the 1h hit, with MOVE 2.5 and VOLATILITY 0.75 printed to one decimal.
  ASSERT_TRUE(run("if barman('LONG', 'ANY', 0) then log(barman.MOVE .. ' ' .. barman.VOLATILITY) end"));
  EXPECT_EQ(logged, (std::vector<std::string>{"[BARMAN] BTC ANY (1h) LONG M: 2.5% | V: 0.8%", "2.5 0.75"}));
  EXPECT_EQ(last_signal, 3000);
  // ANY tries the counts from 10 down on every timeframe, stopping at the first confirmation.
  EXPECT_EQ(asked.size(), 10u + 7u + 10u + 10u + 9u + 10u + 10u);

  logged.clear();
  last_signal = 0;
  // The first check stores 2000 in last_signal, so the identical second check fails.
  ASSERT_TRUE(run("if barman('LONG', '5m', 3) then log('hit') end if not barman('LONG', '5m', 3) then log('once') end"));
  EXPECT_EQ(logged, (std::vector<std::string>{"[BARMAN] BTC 5m LONG 3 UUDU M: 1.2% | V: 0.5%", "hit", "once"}));
  logged.clear();
  // A check that finds nothing clears MOVE and VOLATILITY.
  ASSERT_TRUE(run("barman('SHORT', '1h', 2) if barman.MOVE == nil and barman.VOLATILITY == nil then log('cleared') end"));
  EXPECT_EQ(logged, std::vector<std::string>{"cleared"});
  testing::internal::CaptureStderr();
  // A fractional count fails the run.
  EXPECT_FALSE(run("barman('LONG', '5m', 1.5)"));
  testing::internal::GetCapturedStderr();
}

TEST_F(LuaEngineTest, WaitUntilPriceHoldsTheRunUntilReached) {
  // The target is fixed from the price when the wait begins.
  const std::string script = "log('before')\nwait_until_price(price * 1.1)\nlog('after')\n";
  ASSERT_TRUE(lua.compile_script("S", script));
  auto tick = [&](double price) {
    logged.clear();
    lua.set_market_globals("BTCUSDT", price, 0);
    EXPECT_TRUE(lua.run_script("S"));  // never an error
    return logged;
  };
  EXPECT_EQ(tick(100), std::vector<std::string>{"before"});     // waits for 110
  // Price × 1.1 would now be 115.5, but the remembered target stays 110.
  EXPECT_EQ(tick(105), std::vector<std::string>{"before"});     // the target stays 110
  EXPECT_EQ(tick(111), (std::vector<std::string>{"before", "after"}));
  // After passing, the next run waits afresh from 112 × 1.1 = 123.2.
  EXPECT_EQ(tick(112), std::vector<std::string>{"before"});     // a new wait, now for 123.2

  // Falling targets, per order context.
  ASSERT_TRUE(lua.compile_script("S", "wait_until_price(order_price)\nlog('reached ' .. order_price)\n"));
  // From 100, order 1's target of 90 needs a fall and order 2's target of 120 needs a rise.
  std::vector<OrderContext> contexts = {{1, "BUY", 90, 1, 0, 0}, {2, "BUY", 120, 1, 0, 0}};
  auto context_tick = [&](double price) {
    logged.clear();
    lua.set_market_globals("BTCUSDT", price, 0);
    for (int i = 0; i < 2; ++i) {
      in_context(contexts, i);
      EXPECT_TRUE(lua.run_script("S"));
    }
    return logged;
  };
  EXPECT_TRUE(context_tick(100).empty());
  EXPECT_EQ(context_tick(121), std::vector<std::string>{"reached 120.0"});
  EXPECT_EQ(context_tick(89), std::vector<std::string>{"reached 90.0"});
  // Forgetting an order drops its wait: the next run starts a new one.
  EXPECT_TRUE(context_tick(95).empty());  // order 1 waits for 90 again, order 2 for 120
  lua.forget_order("S", 1);
  // Without its remembered side, 85 starts a new wait for a rise to 90 instead of passing.
  EXPECT_TRUE(context_tick(85).empty());
}

}  // namespace
