#pragma once
// The tab-level edits of a workspace: new, duplicated, deleted and reordered strategies, and a
// committed rename. Callers hold the editor's worker_mutex and save afterwards.
#include "strategies/algo_window.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The ticker without a trailing "USDT" or "BUSD" when longer than 4 characters.
std::string asset_of(const std::string& ticker);

// "STRATEGY n", n from the number of strategies plus one upwards, the first no strategy carries.
std::string next_strategy_title(const std::vector<AlgoWindow>& strategies);

// A fresh strategy on the first watch-list symbol ("BTCUSDT" without one), side SELL.
AlgoWindow make_strategy(const std::string& title, const std::vector<std::string>& watchlist);

// A copy that shares nothing of the source's run: new identity, stopped, empty log and session.
AlgoWindow duplicate_strategy(const AlgoWindow& source, const std::string& title);

// Carries out the duplicate and delete requests raised in a frame; a deleted strategy that runs
// (started by its schedule while its deletion was being confirmed) is stopped by `stop_run`
// first, and deleted strategies lose their log file unless a remaining strategy logs into the
// same file. An emptied workspace gets "STRATEGY 1". True when the number of strategies changed.
bool apply_tab_requests(std::vector<AlgoWindow>& strategies, const std::string& owner,
                        const std::vector<std::string>& watchlist,
                        const std::function<void(AlgoWindow&)>& stop_run = {});

// One drawn tab: its strategy's instance id and its left edge.
struct TabPlace {
  int64_t instance_id = 0;
  float left = 0;
};
// Puts `strategies` in the order of the tabs' left edges. True when the order changed.
bool reorder_by_tabs(std::vector<AlgoWindow>& strategies, std::vector<TabPlace> tabs);

// Makes `new_title` the title of strategies[index]: the run log moves along unless another
// strategy keeps the old title, and `rename_orders(strategy_id, new title)` retargets the
// strategy's orders. Nothing happens for an unchanged or empty title, nor for a title whose log
// file another strategy has (two strategies never share a log). True when the title changed.
bool commit_title(std::vector<AlgoWindow>& strategies, size_t index, const std::string& new_title,
                  const std::string& owner,
                  const std::function<void(uint64_t strategy_id, const std::string& title)>& rename_orders);

// The index of the strategy with this instance id, or -1.
long find_strategy(const std::vector<AlgoWindow>& strategies, int64_t instance_id);
