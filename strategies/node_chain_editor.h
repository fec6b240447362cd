#pragma once
// The strategy editor's window-free side: the loaded account's workspace of strategies, its
// loading, saving and switching, and the runner thread that runs the running strategies.
#include "shell/owned_mutex.h"
#include "strategies/algo_window.h"
#include "strategies/lua_engine.h"
#include "strategies/strategy_market.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// "HH:MM" with hour 0..23 and minute 0..59 as minutes of the day; -1 otherwise.
int parse_hhmm(const char* text);

struct AppState;
class BinanceClient;

class NodeChainEditor {
 public:
  explicit NodeChainEditor(LuaEngine& engine);
  ~NodeChainEditor();
  NodeChainEditor(const NodeChainEditor&) = delete;
  NodeChainEditor& operator=(const NodeChainEditor&) = delete;

  // Shared with the runner: hold worker_mutex while reading or changing them.
  std::vector<AlgoWindow> strategies;
  std::string owner;
  bool loaded = false;
  float shared_col_w = 0.0f;
  // Said on the Strategies page while the loaded owner's file could not be read: where the
  // file was kept. Empty when it read.
  std::string file_notice;
  OwnedMutex worker_mutex;  // knows its holder: see stop_and_save_within

  // Workspace (callers hold worker_mutex).
  void save_strategies(const std::string& owner_name);
  void save_current();
  void load_all_strategies(const std::string& owner_name);
  // Loads the new owner's workspace when the owner changes, after stopping the running
  // strategies of the one left and saving its workspace.
  void switch_owner(const std::string& new_owner, const std::vector<std::string>& tickers,
                    const StrategyIdSink& assign_strategy_ids = {});

  // The Strategies page (drawn by strategies/ui). Icon textures in the order of the editor's
  // icon files (signal, wait, cmd, if, copy, duplicate, lock, del, in, out, settings, code, var).
  std::array<uint32_t, 13> icons{};
  void set_icons(const std::array<uint32_t, 13>& textures) { icons = textures; }
  void render_workspace(BinanceClient& client, AppState& app_state);
  static bool has_incomplete_blocks(const AlgoWindow& window);

  // Runner.
  void start_worker(StrategyMarket market);
  void stop_worker();  // without worker_mutex
  void wake_worker();
  void run_strategies(const StrategyMarket& market);  // one tick (caller holds worker_mutex)
  // The caller sets window.running first. A script that does not compile is not started: the
  // error goes to its run log, running is cleared and false returned.
  bool set_running(AlgoWindow& window, bool start);
  // Runs or stops the strategy with this instance id and saves; takes worker_mutex. A strategy
  // already in that state (the schedule or a script set it while a confirmation was open), or
  // gone by now, is left alone.
  void set_running_by_id(int64_t instance_id, bool run);
  void stop_all();
  // stop_worker, stop_all and save for a shutdown that can't count on worker_mutex being free:
  // when the display is lost inside a Strategies page frame, the UI thread itself holds it.
  // Waits at most `wait` for the lock, and not at all when the calling thread holds it (without
  // it, the runner is only told to stop and the strategies file stays as the last edit saved
  // it). True when it got the lock and saved.
  bool stop_and_save_within(std::chrono::milliseconds wait);
  // The order handler: places a script's order through the client and settles the budgets. A
  // refused order still marks the order it closes handled, so it is not tried again each tick.
  OrderOutcome on_order_request(const OrderDesk& desk, const OrderRequest& request);
  LuaEngine::OrderHandler make_order_handler(OrderDesk desk);

  int32_t last_schedule_minute = -1;
  // Longest wait between ticks.
  std::chrono::milliseconds tick_period{100};
  // Clocks (tests replace them): Unix ms, and the local minute of the day (-1 when unknown).
  std::function<int64_t()> now_ms;
  std::function<int()> local_minute;

 private:
  void worker_loop(StrategyMarket market);
  void schedule_step(int minute);
  void run_window(size_t index, const StrategyMarket& market, int64_t now);
  void command(size_t caller, const std::string& action, const std::string& target);
  void log_group(AlgoWindow& window, const std::vector<std::string>& lines);
  void apply_engine_stops();

  LuaEngine& lua;
  // Owners whose unreadable file could not be moved aside: never overwritten.
  std::set<std::string> protected_owners;
  std::thread worker;
  std::atomic<bool> worker_running{false};
  std::atomic<bool> wake{false};
  std::condition_variable_any worker_cond;
};

