// CPU time of one Strategies-page frame (NewFrame to Render, no GPU): 20 strategies, the open
// one holding 200 blocks nested 6 deep, a run log of 10,000 lines and 2,000 orders, settings and
// script shown; against an empty frame.
#include <benchmark/benchmark.h>

#include "bench/headless_gui.h"
#include "shell/app_state.h"
#include "strategies/node_chain_editor.h"
#include "strategies/run_log.h"
#include "strategies/script_generator.h"
#include "strategies/ui/strategies_page.h"

namespace {

// Six IFs nested in each other with four rows in the innermost: ten blocks.
AlgoBlock nested_group() {
  // The innermost IF gets one leaf of each of four kinds, so the finished group is four leaves
  // plus six IFs, ten blocks in all.
  AlgoBlock inner;
  inner.type = kBlockIf;
  for (int32_t kind : {kBlockSignal, kBlockWait, kBlockCmd, kBlockVar}) {
    AlgoBlock leaf;
    leaf.type = kind;
    inner.children.push_back(leaf);
  }
  // Each pass wraps the current tree in a new IF. Moving inner into outer and then outer back into
  // inner avoids copying the subtree. Five passes on top of the first IF give the six levels of
  // nesting.
  for (int depth = 0; depth < 5; ++depth) {
    AlgoBlock outer;
    outer.type = kBlockIf;
    outer.children.push_back(std::move(inner));
    inner = std::move(outer);
  }
  return inner;
}

// The editor is built with a reference to lua, so lua must stay declared before editor to be
// constructed first.
struct Workspace {
  LuaEngine lua;
  NodeChainEditor editor{lua};
  std::vector<Order> orders;
  StrategiesFeed feed;
  AppState state;

  Workspace() {
    editor.loaded = true;
    editor.owner = "bench";
    for (int i = 0; i < 20; ++i) {
      AlgoWindow w;
      w.title = "STRATEGY " + std::to_string(i + 1);
      editor.strategies.push_back(std::move(w));
    }
    // The first strategy is the one the page shows open, because its title "STRATEGY 1" matches
    // selected_strategy.
    AlgoWindow& open = editor.strategies.front();
    open.show_set = open.show_s = true;
    AlgoVar v;
    std::snprintf(v.name, sizeof v.name, "level");
    open.vars.push_back(v);
    // Twenty groups of ten blocks give the 200 blocks of the open strategy.
    for (int g = 0; g < 20; ++g) open.blocks.push_back(nested_group());
    // The script is generated from the blocks, so the shown script pane has real text to draw.
    open.script = ScriptGenerator::generate(open.blocks, open);
    // Every third line (i % 3 == 0) is the BARMAN line and the others are ticker lines, so the log
    // mixes both colourings.
    for (int i = 0; i < 10000; ++i)
      open.run_log.push_back(colorize_log_line(i % 3 ? "BTCUSDT | 43000.12 (+0.42%)"
                                                     : "[BARMAN] BTCUSDT 1h LONG 3 UUDUD 1.2% 0.8%"));
    for (int i = 0; i < 2000; ++i) {
      Order o;
      o.order_id = i + 1;
      o.symbol = "BTCUSDT";
      o.side = i % 2 ? "SELL" : "BUY";
      o.price = 43000 + i;
      o.amount = 0.01;
      o.strategy_name = i % 3 ? "STRATEGY 1" : "";
      o.filled = true;
      o.handled = i % 4 == 0;
      o.parent_order_id = i % 2 ? i : 0;
      orders.push_back(o);
    }
    feed.account_name = "bench";
    // The callback captures this and reads orders in place, so a Workspace must not be copied or
    // moved after construction.
    feed.with_orders = [this](const std::function<void(const std::vector<Order>&)>& read) { read(orders); };
    state.selected_strategy = "STRATEGY 1";
  }
};

// An empty frame is the baseline that the Strategies frame is read against.
void BM_EmptyFrame(benchmark::State& st) {
  HeadlessGui gui;
  for (auto _ : st) gui.frame([] {});
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

void BM_StrategiesFrame(benchmark::State& st) {
  HeadlessGui gui;
  Workspace ws;
  auto draw = [&] { render_strategies_page(ws.editor, ws.feed, ws.state); };
  // Three untimed frames let the GUI settle before the first timed frame.
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  // This checks that drawing left the 20 strategies and 20 top-level groups intact, so the timed
  // frames draw the intended workspace.
  if (ws.editor.strategies.size() != 20 || ws.editor.strategies.front().blocks.size() != 20) {
    st.SkipWithError("the workspace changed while drawing");
    return;
  }
  for (auto _ : st) gui.frame(draw);
}
BENCHMARK(BM_StrategiesFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
