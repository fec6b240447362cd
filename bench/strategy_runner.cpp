// Time of one strategy-runner tick with 1, 20 and 100 running strategies of typical size: a
// dozen blocks (PRISM and BARMAN branches, comparisons with modifiers, SET LEVEL, variables,
// a sell order) run once per filled order, two orders per strategy.
#include "shell/accounts.h"
#include "shell/platform.h"
#include "strategies/lua_engine.h"
#include "strategies/node_chain_editor.h"
#include "strategies/script_generator.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

AlgoBlock block(int32_t type) {
  AlgoBlock b;
  b.type = type;
  return b;
}

// The chain has four top-level blocks. The take-profit IF never fires: the price stays 100 and the
// orders sit at 99.5 and 100.5, so 100 never reaches 149.25 or 150.75. The IF marked "above" holds
// for both orders, because 100 > 98.5 and 100 > 99.5.
std::vector<AlgoBlock> typical_chain() {
  AlgoBlock set_entry = block(kBlockVar);
  set_entry.c_s = "entry";
  set_entry.cv_s = 1;
  AlgoBlock level = block(kBlockSignal);
  level.s_t = 2;
  level.lvl_b_s = 1;
  level.lvl_s_m = true;
  level.lvl_s_o = 1;
  level.lvl_s_v = 50;
  AlgoBlock sell = block(kBlockSignal);
  sell.s_t = 0;
  sell.s_a_t = 0;
  sell.s_p_t = 0;
  AlgoBlock take_profit = block(kBlockIf);  // price >= order_price + 50 %: never in this run
  take_profit.p1 = 0;
  take_profit.op = 3;
  take_profit.p2 = 1;
  take_profit.mod = true;
  take_profit.m_val = 50;
  // Take profit and stop loss each hold their own copy of sell.
  take_profit.children = {sell};
  AlgoBlock above = block(kBlockIf);  // price > order_price - 1 NUM
  above.p1 = 0;
  above.op = 0;
  above.p2 = 1;
  above.mod = true;
  above.m_op = 1;
  above.m_val = 1;
  above.m_u = 1;
  above.children = {level, set_entry, take_profit};
  AlgoBlock stop_loss = block(kBlockIf);  // price < level
  stop_loss.p1 = 0;
  stop_loss.op = 1;
  stop_loss.p2 = 3;
  stop_loss.children = {sell};
  AlgoBlock prism_branch = block(kBlockIf);
  prism_branch.p1 = 4;
  AlgoBlock counter = block(kBlockVar);
  counter.c_s = "ticks";
  counter.cv_s = 7;  // the variable "ticks"
  counter.cv_m = true;
  counter.cv_mt = 1;
  counter.cv_u = 1;
  counter.cv_v = 1;
  prism_branch.children = {counter};
  AlgoBlock barman_branch = block(kBlockIf);
  barman_branch.p1 = 5;
  barman_branch.b_tf = 1;
  barman_branch.b_cnt = 3;
  return {above, stop_loss, prism_branch, barman_branch};
}

// The exe directory is pointed at a fresh temp folder, so save_accounts_file writes the paper
// account there. editor.owner names that same account.
struct Setup {
  Setup() {
    char tmpl[] = "/tmp/vx_bench_runner_XXXXXX";
    dir = mkdtemp(tmpl);
    set_exe_dir_override(dir);
    Account paper;
    paper.title = "paper";
    paper.testnet = true;
    save_accounts_file({paper});
    lua.open();
    lua.set_signal_sources({[](const std::string&) { return PrismSignalView{}; },
                            [](const std::string&, int, int, int) { return BarmanConfirm{}; },
                            [](const std::string&, int) { return std::string("UUD"); }});
    lua.set_order_handler([](const OrderRequest&) { return true; });
    editor.owner = "paper";
    editor.loaded = true;
    market.price_of = [](const std::string&) { return 100.0; };
    // orders[s] inserts an empty list for a symbol not yet in the map. The lambda captures this,
    // which works because Setup lives as a function-local static.
    market.orders_of = [this](const std::string& s) { return orders[s]; };
  }
  // The override is cleared before the folder it points to is deleted.
  ~Setup() {
    set_exe_dir_override("");
    std::filesystem::remove_all(dir);
  }
  // Strategies from a previous benchmark argument are stopped and removed first, so each count
  // starts from nothing.
  void start(int count) {
    for (AlgoWindow& w : editor.strategies) {
      w.running = false;
      editor.set_running(w, false);
    }
    editor.strategies.clear();
    orders.clear();
    for (int i = 0; i < count; ++i) {
      AlgoWindow w;
      w.title = "S" + std::to_string(i);
      // Tickers cycle through ten symbols, so with 100 strategies each symbol is shared by ten of
      // them; strategy 13, for example, trades SYM3USDT.
      w.ticker = "SYM" + std::to_string(i % 10) + "USDT";
      w.l_f_i = 0;
      AlgoVar ticks;
      std::strcpy(ticks.name, "ticks");
      // This declares the variable "ticks" that the counter block in typical_chain updates.
      w.vars = {ticks};
      w.blocks = typical_chain();
      w.script = ScriptGenerator::generate(w.blocks, w);
      w.running = true;
      editor.strategies.push_back(std::move(w));
    }
    // Every symbol gets two filled BUY orders, ids 1000+s and 2000+s, which matches the two orders
    // per strategy.
    for (int s = 0; s < 10; ++s) {
      auto& list = orders["SYM" + std::to_string(s) + "USDT"];
      list = {{1000 + s, "BUY", "", 99.5, 1, true, false}, {2000 + s, "BUY", "", 100.5, 1, true, false}};
    }
    for (AlgoWindow& w : editor.strategies) editor.set_running(w, true);
    editor.run_strategies(market);  // the first tick logs START and sets the levels
  }

  std::string dir;
  LuaEngine lua;
  NodeChainEditor editor{lua};
  StrategyMarket market;
  std::map<std::string, std::vector<MarketOrderView>> orders;
};

// One Setup is built on the first call and shared by all three benchmark runs.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_RunnerTick(benchmark::State& state) {
  Setup& s = setup();
  s.start(static_cast<int>(state.range(0)));
  // Only ticks after the first one from start() are timed.
  for (auto _ : state) s.editor.run_strategies(s.market);
  state.counters["strategies"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_RunnerTick)->Arg(1)->Arg(20)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
