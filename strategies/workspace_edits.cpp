#include "strategies/workspace_edits.h"

#include "shell/format.h"
#include "strategies/run_log.h"
#include "strategies/script_generator.h"

#include <algorithm>

std::string asset_of(const std::string& ticker) {
  if (ticker.size() > 4) {
    const std::string tail = ticker.substr(ticker.size() - 4);
    if (tail == "USDT" || tail == "BUSD") return ticker.substr(0, ticker.size() - 4);
  }
  return ticker;
}

namespace {

// A strategy logs into the file of `title`: titles that differ only where the log's file name
// has '_' share one log.
bool title_in_use(const std::vector<AlgoWindow>& strategies, const std::string& title) {
  return std::any_of(strategies.begin(), strategies.end(),
                     [&](const AlgoWindow& w) { return same_log_file(w.title, title); });
}

}  // namespace

std::string next_strategy_title(const std::vector<AlgoWindow>& strategies) {
  for (size_t n = strategies.size() + 1;; ++n) {
    std::string title = "STRATEGY " + std::to_string(n);
    if (!title_in_use(strategies, title)) return title;
  }
}

AlgoWindow make_strategy(const std::string& title, const std::vector<std::string>& watchlist) {
  AlgoWindow w;
  w.title = title;
  w.side = 0;
  w.ticker = watchlist.empty() ? "BTCUSDT" : watchlist.front();
  w.strategy_id = random_id();
  w.script = ScriptGenerator::generate(w.blocks, w);
  return w;
}

AlgoWindow duplicate_strategy(const AlgoWindow& source, const std::string& title) {
  AlgoWindow copy = source;
  copy.instance_id = AlgoWindow().instance_id;
  copy.title = title;
  copy.name_buffer[0] = '\0';
  copy.strategy_id = random_id();
  copy.running = false;
  copy.duplicate_requested = copy.delete_requested = false;
  copy.run_log.clear();
  copy.run_start_ms = copy.run_stop_ms = 0;
  copy.last_logged_price = 0;
  copy.lp_t = copy.pnl_ss = 0;
  copy.l_f_s.clear();
  copy.obl.clear();
  copy.expanded_orders.clear();
  copy.log_sel_anchor_line = copy.log_sel_anchor_col = copy.log_sel_end_line = copy.log_sel_end_col = -1;
  copy.log_selecting = false;
  copy.move_source.clear();
  copy.drop_target.clear();
  copy.move_pending = false;
  copy.script = ScriptGenerator::generate(copy.blocks, copy);
  return copy;
}

bool apply_tab_requests(std::vector<AlgoWindow>& strategies, const std::string& owner,
                        const std::vector<std::string>& watchlist,
                        const std::function<void(AlgoWindow&)>& stop_run) {
  const size_t before = strategies.size();
  std::vector<AlgoWindow> copies;
  for (AlgoWindow& w : strategies) {
    if (!w.duplicate_requested) continue;
    w.duplicate_requested = false;
    std::vector<AlgoWindow> all = strategies;  // titles already given in this pass count as taken
    all.insert(all.end(), copies.begin(), copies.end());
    copies.push_back(duplicate_strategy(w, next_strategy_title(all)));
  }
  for (AlgoWindow& c : copies) strategies.push_back(std::move(c));

  if (stop_run)
    for (AlgoWindow& w : strategies)
      if (w.delete_requested && w.running) stop_run(w);
  std::vector<std::string> deleted_titles;
  std::erase_if(strategies, [&](const AlgoWindow& w) {
    if (w.delete_requested) deleted_titles.push_back(w.title);
    return w.delete_requested;
  });
  for (const std::string& title : deleted_titles)
    if (!title_in_use(strategies, title)) delete_log_file(owner, title);
  if (strategies.empty()) strategies.push_back(make_strategy("STRATEGY 1", watchlist));
  return strategies.size() != before || !deleted_titles.empty();
}

bool reorder_by_tabs(std::vector<AlgoWindow>& strategies, std::vector<TabPlace> tabs) {
  if (tabs.size() != strategies.size()) return false;
  std::stable_sort(tabs.begin(), tabs.end(), [](const TabPlace& a, const TabPlace& b) { return a.left < b.left; });
  bool same = true;
  for (size_t i = 0; i < tabs.size() && same; ++i) same = tabs[i].instance_id == strategies[i].instance_id;
  if (same) return false;
  std::vector<AlgoWindow> ordered;
  ordered.reserve(strategies.size());
  for (const TabPlace& t : tabs) {
    const long at = find_strategy(strategies, t.instance_id);
    if (at < 0) return false;  // a tab of a strategy that is gone: keep the order
    ordered.push_back(std::move(strategies[static_cast<size_t>(at)]));
    strategies[static_cast<size_t>(at)].instance_id = 0;  // moved from; never matched again
  }
  strategies = std::move(ordered);
  return true;
}

bool commit_title(std::vector<AlgoWindow>& strategies, size_t index, const std::string& new_title,
                  const std::string& owner,
                  const std::function<void(uint64_t strategy_id, const std::string& title)>& rename_orders) {
  if (index >= strategies.size()) return false;
  AlgoWindow& w = strategies[index];
  // An empty title has no log file to take the log along to.
  if (new_title.empty() || w.title == new_title) return false;
  for (size_t i = 0; i < strategies.size(); ++i)
    if (i != index && same_log_file(strategies[i].title, new_title)) return false;
  const std::string old_title = w.title;
  w.title = new_title;
  // Another strategy with the old title keeps the log; an existing log of the new title is
  // never replaced (rename_log_file refuses).
  if (!title_in_use(strategies, old_title)) rename_log_file(owner, old_title, new_title);
  if (w.strategy_id != 0 && rename_orders) rename_orders(w.strategy_id, new_title);
  return true;
}

long find_strategy(const std::vector<AlgoWindow>& strategies, int64_t instance_id) {
  for (size_t i = 0; i < strategies.size(); ++i)
    if (strategies[i].instance_id == instance_id) return static_cast<long>(i);
  return -1;
}
