#include "strategies/node_chain_editor.h"

#include "shell/files.h"
#include "shell/format.h"
#include "shell/redraw.h"
#include "shell/ui_scale.h"
#include "strategies/run_log.h"
#include "strategies/script_generator.h"
#include "strategies/strategies_file.h"
#include "strategies/workspace_edits.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace {

constexpr const char* kEngineArrow = "\xE2\x86\x92";

int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int system_local_minute() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return -1;
  return tm.tm_hour * 60 + tm.tm_min;
}

}  // namespace

int parse_hhmm(const char* text) {
  int h = -1, m = -1;
  char tail = 0;
  if (!text || std::sscanf(text, "%d:%d%c", &h, &m, &tail) != 2) return -1;
  if (h < 0 || h > 23 || m < 0 || m > 59) return -1;
  return h * 60 + m;
}

NodeChainEditor::NodeChainEditor(LuaEngine& engine)
    : now_ms(system_now_ms), local_minute(system_local_minute), lua(engine) {}

NodeChainEditor::~NodeChainEditor() { stop_worker(); }

// ---- Workspace ----

void NodeChainEditor::save_strategies(const std::string& owner_name) {
  if (owner_name.empty()) return;
  if (protected_owners.count(owner_name)) {
    std::cerr << "[Strategies] not saved: the unreadable strategies file of \"" << owner_name
              << "\" could not be moved aside\n";
    return;
  }
  if (!save_strategies_blob(owner_name, strategies_document(strategies, shared_col_w, ui_scale)))
    std::cerr << "[Strategies] could not write the strategies of \"" << owner_name << "\"\n";
}

void NodeChainEditor::save_current() { save_strategies(owner); }

void NodeChainEditor::load_all_strategies(const std::string& owner_name) {
  file_notice.clear();
  if (owner_name.empty()) return;
  std::string blob;
  const BlobStatus status = read_strategy_entry(owner_name, "strategies", blob);
  bool damaged = status == BlobStatus::kDamaged;
  if (!blob.empty()) {
    std::vector<AlgoWindow> windows;
    const DocumentRead read = parse_strategies_document(blob, ui_scale, windows);
    if (!read.ok) damaged = true;
    if (read.recognised) {
      if (read.has_shared_col_w) shared_col_w = read.shared_col_w;
      strategies.clear();
      for (AlgoWindow& w : windows) {
        // Stored script text is never trusted: the blocks are the strategy.
        w.script = ScriptGenerator::generate(w.blocks, w);
        w.run_log = run_log_newest_first(read_log_lines(owner_name, w.title), kRunLogLimit);
        strategies.push_back(std::move(w));
      }
    }
  }
  if (damaged) {
    // Keep what could not be read: the next save must not replace it.
    const std::string path = strategies_file_path(owner_name);
    const std::string aside = keep_aside(path);
    if (aside.empty()) protected_owners.insert(owner_name);
    std::cerr << "[Strategies] unreadable strategies file " << path << " kept aside as "
              << (aside.empty() ? "(move failed; it will not be overwritten)" : aside) << "\n";
    file_notice = "The saved strategies of this account could not all be read: the file may have been saved on "
                  "another computer, or it is damaged. ";
    file_notice += aside.empty() ? "It could not be moved aside, so strategy changes are not saved until it is "
                                   "moved away."
                                 : "It was kept unchanged as \"" + std::filesystem::path(aside).filename().string() +
                                       "\"; the strategies that could be read are shown.";
  }
}

void NodeChainEditor::switch_owner(const std::string& new_owner, const std::vector<std::string>& tickers,
                                   const StrategyIdSink& assign_strategy_ids) {
  if (loaded) {
    if (new_owner == owner) return;
    // The runs of the account left end here, as their STOP ends them: the END line closes each
    // run log and the engine lets go of them, so no log reads as a run still going on.
    stop_all();  // saves the account left
  }
  strategies.clear();
  load_all_strategies(new_owner);
  for (AlgoWindow& w : strategies)
    if (w.ticker.empty() && !tickers.empty()) w.ticker = tickers.front();
  if (strategies.empty()) {
    AlgoWindow w;
    w.title = "STRATEGY 1";
    w.side = 0;
    w.ticker = tickers.empty() ? "BTCUSDT" : tickers.front();
    w.strategy_id = random_id();
    w.script = ScriptGenerator::generate(w.blocks, w);
    strategies.push_back(std::move(w));
  }
  bool assigned = false;
  for (AlgoWindow& w : strategies) {
    if (w.strategy_id == 0) {
      w.strategy_id = random_id();
      assigned = true;
    }
  }
  if (assigned) save_strategies(new_owner);
  if (assign_strategy_ids) {
    std::vector<std::pair<std::string, uint64_t>> ids;
    for (const AlgoWindow& w : strategies)
      if (!w.title.empty() && w.strategy_id != 0) ids.emplace_back(w.title, w.strategy_id);
    assign_strategy_ids(ids);
  }
  loaded = true;
  owner = new_owner;
}

// ---- Runner ----

void NodeChainEditor::start_worker(StrategyMarket market) {
  if (worker_running.exchange(true)) return;
  worker = std::thread([this, m = std::move(market)]() mutable { worker_loop(std::move(m)); });
}

void NodeChainEditor::stop_worker() {
  worker_running = false;
  // Passing through the lock orders the flag before the runner's next look at it, so the
  // notification cannot fall between its check and its wait (the wait may be long).
  { std::lock_guard lock(worker_mutex); }
  worker_cond.notify_all();
  if (worker.joinable()) worker.join();
}

void NodeChainEditor::wake_worker() {
  wake = true;
  worker_cond.notify_all();
}

void NodeChainEditor::worker_loop(StrategyMarket market) {
  while (worker_running) {
    std::unique_lock lock(worker_mutex);
    worker_cond.wait_for(lock, tick_period, [this] { return !worker_running || wake; });
    if (!worker_running) break;
    wake = false;
    if (market.snapshot_prices) market.snapshot_prices();
    run_strategies(market);
  }
}

void NodeChainEditor::schedule_step(int minute) {
  for (AlgoWindow& w : strategies) {
    const int start = w.start_at_active ? parse_hhmm(w.start_at) : -1;
    const int stop = w.stop_at_active ? parse_hhmm(w.stop_at) : -1;
    if (!w.start_at_active && !w.stop_at_active) continue;
    auto act = [&](bool run, const char* at) {
      w.pending_reason = std::string(" | SCHEDULE (") + at + ")";
      w.running = run;
      set_running(w, run);
    };
    if (w.start_at_active && w.stop_at_active) {
      const bool inside = stop > start ? (start <= minute && minute < stop) : (minute >= start || minute < stop);
      if (inside && !w.running) act(true, w.start_at);
      else if (!inside && w.running) act(false, w.stop_at);
    } else if (w.start_at_active) {
      if (minute == start && !w.running && w.last_sched_start_minute != minute) {
        act(true, w.start_at);
        w.last_sched_start_minute = start;
      }
    } else if (minute == stop && w.running && w.last_sched_stop_minute != minute) {
      act(false, w.stop_at);
      w.last_sched_stop_minute = minute;
    }
  }
}

void NodeChainEditor::log_group(AlgoWindow& w, const std::vector<std::string>& lines) {
  std::vector<LogLine> group;
  group.reserve(lines.size());
  append_log_lines(owner, w.title, lines);
  for (const std::string& line : lines) group.push_back(colorize_log_line(line));
  w.run_log.insert(w.run_log.begin(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
  if (w.run_log.size() > kRunLogLimit) w.run_log.resize(kRunLogLimit);
  request_redraw();  // the runner's lines show on the Strategies page and the desk
}

void NodeChainEditor::command(size_t caller, const std::string& action, const std::string& target_arg) {
  const std::string target = target_arg == "SELF" ? strategies[caller].title : target_arg;
  const bool start = action == "RUN";
  for (AlgoWindow& w : strategies) {
    if (w.title != target) continue;
    if (w.running != start) {
      w.running = start;
      set_running(w, start);
    }
    return;
  }
}

void NodeChainEditor::run_window(size_t index, const StrategyMarket& market, int64_t now) {
  AlgoWindow& w = strategies[index];
  const double price = market.price_of ? market.price_of(w.ticker) : 0.0;
  if (!(price > 0) || !std::isfinite(price)) return;
  const std::string side_text = w.side == 0 ? "BUY" : "SELL";
  std::vector<OrderContext> contexts;
  if (w.l_f_i != 3 && market.orders_of) {
    const double unset = w.side == 0 ? 0.0 : kUnsetSellLevel;
    for (const MarketOrderView& o : market.orders_of(w.ticker)) {
      if (o.side != side_text || !o.filled || o.handled) continue;
      if (w.l_f_i == 1 && o.strategy_name != w.title) continue;
      if (w.l_f_i == 2 && !o.strategy_name.empty()) continue;
      OrderContext ctx{o.id, o.side, o.price, o.amount, unset, unset};
      if (auto it = w.obl.find(o.id); it != w.obl.end()) {
        ctx.base = it->second.base;
        ctx.level = it->second.level;
      }
      contexts.push_back(std::move(ctx));
    }
  }
  std::vector<std::string> new_lines;
  lua.set_log_handler([&new_lines](const std::string& line) { new_lines.push_back(line); });
  lua.set_cmd_handler([this, index](const std::string& action, const std::string& target) {
    command(index, action, target);
  });

  if (w.run_start_ms == 0) {
    w.run_start_ms = now;
    const std::string line = "--- START " + format_log_time(now) + w.pending_reason + " ---";
    w.pending_reason.clear();
    log_group(w, {line});
    std::map<std::string, double> initial;
    for (const AlgoVar& v : w.vars)
      if (v.name[0] != '\0') initial[v.name] = v.value;
    lua.reset_vars(w.title, initial);
    w.sb_r = w.sb_v;
  }
  // The window's fields are read again after each run: a cmd may have stopped it meanwhile,
  // but the current run still finishes with its own context.
  const std::string title = w.title;
  lua.set_budget(w.sb_t, w.sb_v, &w.sb_r, w.ob_t, w.ob_u, w.sb_a);
  lua.set_market_globals(w.ticker, price, 0.0);
  if (w.l_f_i == 3) {
    lua.set_context(w.ticker, nullptr, 0, title, w.strategy_id, &w.lp_t);
    lua.set_order_globals(0.0, 0.0, w.ob_v);
    lua.run_script(title);
  } else {
    for (size_t i = 0; i < contexts.size(); ++i) {
      lua.set_context(w.ticker, &contexts, static_cast<int32_t>(i), title, w.strategy_id, &w.lp_t);
      lua.set_order_globals(contexts[i].price, contexts[i].amount, w.ob_v);
      // A strategy stopped meanwhile (by its own cmd or by the engine) runs no further contexts.
      if (!lua.run_script(title) && !strategies[index].running) break;
    }
  }
  // No pointers into this window or these contexts outlive its part of the tick.
  lua.set_context(w.ticker, nullptr, 0, title, w.strategy_id, nullptr);
  lua.set_budget(w.sb_t, w.sb_v, nullptr, w.ob_t, w.ob_u, w.sb_a);
  for (const OrderContext& ctx : contexts) w.obl[ctx.order_id] = {ctx.base, ctx.level};

  if (!new_lines.empty()) {
    const double change = w.last_logged_price > 0 ? (price - w.last_logged_price) / w.last_logged_price * 100.0 : 0.0;
    char header[128];
    std::snprintf(header, sizeof(header), "%s | %s (%+.2f%%)", format_log_time(now).c_str(), format_price(price),
                  change);
    w.last_logged_price = price;
    new_lines.insert(new_lines.begin(), header);
    log_group(w, new_lines);
  }
  lua.set_log_handler({});
  lua.set_cmd_handler({});
  apply_engine_stops();
}

void NodeChainEditor::run_strategies(const StrategyMarket& market) {
  const int64_t now = now_ms();
  const int minute = local_minute ? local_minute() : -1;
  if (minute >= 0 && minute != last_schedule_minute) {
    schedule_step(minute);
    last_schedule_minute = minute;
  }
  for (size_t i = 0; i < strategies.size(); ++i) {
    if (!strategies[i].running || strategies[i].script.empty()) continue;
    run_window(i, market, now);
  }
}

bool NodeChainEditor::set_running(AlgoWindow& w, bool start) {
  const int64_t now = now_ms();
  if (start) {
    // Nothing left in the engine under this title (by a strategy removed while it ran, say)
    // carries into the new run.
    lua.forget_strategy(w.title);
    std::string error;
    if (!lua.compile_script(w.title, w.script, &error) && !error.empty()) {
      w.running = false;
      w.pending_reason.clear();
      log_group(w, {std::string(kEngineArrow) + " SCRIPT NOT STARTED: " + error});
      return false;
    }
    w.last_logged_price = 0.0;
    w.run_start_ms = 0;
    w.run_stop_ms = 0;
    w.log_selecting = false;
    w.log_sel_anchor_line = -1;
    w.log_sel_end_line = -1;
    w.lp_t = now;
    w.pnl_ss = now;
    return true;
  }
  w.run_stop_ms = now;
  const std::string line = "--- END " + format_log_time(now) + w.pending_reason + " ---";
  w.pending_reason.clear();
  log_group(w, {line});
  lua.forget_strategy(w.title);
  return true;
}

// Strategies the engine stopped (over their memory share): their line, then their END.
void NodeChainEditor::apply_engine_stops() {
  for (const EngineStop& stop : lua.take_stops()) {
    for (AlgoWindow& w : strategies) {
      if (w.title != stop.name) continue;
      log_group(w, {stop.line});
      if (w.running) {
        w.running = false;
        set_running(w, false);
      }
      break;
    }
  }
}

bool NodeChainEditor::stop_and_save_within(std::chrono::milliseconds wait) {
  worker_running = false;
  worker_cond.notify_all();
  // Held by this very thread (lost inside a frame that holds it), the lock can't come free while
  // we wait, and trying it would be undefined.
  if (worker_mutex.held_by_this_thread()) return false;
  // try_lock, not lock: a holder that never lets go must not keep the process from ending.
  std::unique_lock lock(worker_mutex, std::defer_lock);
  const auto give_up = std::chrono::steady_clock::now() + wait;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop_all();  // saves
  lock.unlock();
  worker_cond.notify_all();  // a runner still in its wait sees the flag now
  if (worker.joinable()) worker.join();
  return true;
}

void NodeChainEditor::set_running_by_id(int64_t instance_id, bool run) {
  std::lock_guard lock(worker_mutex);
  const long at = find_strategy(strategies, instance_id);
  if (at < 0) return;
  AlgoWindow& w = strategies[static_cast<size_t>(at)];
  if (w.running == run) return;
  w.running = run;
  set_running(w, run);
  save_current();
}

void NodeChainEditor::stop_all() {
  for (AlgoWindow& w : strategies) {
    if (!w.running) continue;
    set_running(w, false);
    w.running = false;
  }
  save_current();
}

// ---- Order handler ----

namespace {

// The price an order is valued at: its limit, else the market's; 0 when none is known.
double valued_price(const OrderDesk& desk, const OrderRequest& r) {
  double p = r.price;
  if (p <= 0 && desk.live_price) p = desk.live_price(r.symbol);
  return p > 0 && std::isfinite(p) ? p : 0.0;
}

OrderOutcome place_order(const OrderDesk& desk, const OrderRequest& r) {
  const bool simulated = desk.local_simulation && desk.local_simulation();
  if (!simulated) return {false, "Orders are not placed for real accounts."};
  if (!(r.amount > 0) || !std::isfinite(r.amount) || !std::isfinite(r.price) || r.price < 0)
    return {false, "The order's amount or price is not valid."};
  if (!(valued_price(desk, r) > 0)) return {false, "No current price is known for " + r.symbol + "."};
  const auto& place = r.price > 0 ? desk.place_limit : desk.place_market;
  if (!place) return {false, "Orders can't be placed now."};
  return place(r);
}

}  // namespace

OrderOutcome NodeChainEditor::on_order_request(const OrderDesk& desk, const OrderRequest& r) {
  OrderOutcome outcome = place_order(desk, r);
  // Placed or refused, the order it closes is done with: a refusal must not fire again on
  // every tick. Nothing was spent on a refusal, so the budgets stay as they are.
  if (r.parent_order_id > 0 && desk.mark_handled) desk.mark_handled(r.parent_order_id, r.strategy_name);
  if (!outcome.placed || r.side != "SELL") return outcome;
  std::string credited = r.strategy_name;
  if (r.parent_order_id > 0 && desk.order_strategy) {
    std::string parent = desk.order_strategy(r.parent_order_id);
    if (!parent.empty()) credited = std::move(parent);
  }
  for (AlgoWindow& w : strategies) {
    if (w.title != credited || !w.sb_a) continue;
    w.sb_r += w.sb_t == 1 ? r.amount : r.amount * valued_price(desk, r);
    break;
  }
  return outcome;
}

LuaEngine::OrderHandler NodeChainEditor::make_order_handler(OrderDesk desk) {
  return [this, d = std::move(desk)](const OrderRequest& r) { return on_order_request(d, r); };
}
