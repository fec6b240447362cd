#pragma once
// One embedded Lua 5.4 state for every strategy: compiled chunks per strategy, the context of
// the running strategy (ticker, order contexts, budget), script variables per strategy and per
// order, and the host functions scripts call. The state is a sandbox: text chunks only, no
// files, no process access, each strategy in its own environment (lua_sandbox.h), and every
// run bounded by an instruction budget, a wall-clock limit and a memory share per strategy.
// Every call into Lua is protected: a hostile script ends its own run, never the program.
#include "strategies/lua_memory.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;

// One order a strategy handles during a tick.
struct OrderContext {
  int64_t order_id = 0;
  std::string side;  // "BUY" or "SELL"
  double price = 0.0;
  double amount = 0.0;
  double base = 0.0;   // unset: 0 for a BUY context, 9999999.0 for a SELL context
  double level = 0.0;
};

inline constexpr double kUnsetSellLevel = 9999999.0;

// What a script's `order` asks for.
struct OrderRequest {
  std::string symbol;
  std::string side;
  double amount = 0.0;
  double price = 0.0;  // <= 0: market order
  std::string strategy_name;
  uint64_t strategy_id = 0;
  int64_t parent_order_id = 0;
  double base = 0.0;   // NaN when the script had none
  double level = 0.0;
};

// What became of a script's order: placed, or refused with the client's reason.
struct OrderOutcome {
  OrderOutcome(bool placed_ = false, std::string reason_ = {}) : placed(placed_), reason(std::move(reason_)) {}
  bool placed;
  std::string reason;
};

// A strategy the engine stopped (over its memory share); the runner stops its run and logs the
// line in its run log.
struct EngineStop {
  std::string name;
  std::string line;
};

// The last PRISM signal of a symbol as the host functions read it.
struct PrismSignalView {
  bool has_signal = false;
  double score = 0.0;
  bool ranging = false;  // the symbol's regime flag
  int direction = 0;     // 1 long, -1 short
  bool passed = false;
  double atr = 0.0;
  double entry = 0.0;
  double stop = 0.0;
  int64_t time = 0;
};

// A BARMAN confirmation: that count of bars moved in the direction.
struct BarmanConfirm {
  bool confirmed = false;
  int64_t time = 0;
  double move = 0.0;
  double volatility = 0.0;
};

// Where the PRISM and BARMAN host functions read from.
struct SignalSources {
  std::function<PrismSignalView(const std::string& symbol)> prism;
  std::function<BarmanConfirm(const std::string& symbol, int minutes, int direction, int count)> barman_check;
  std::function<std::string(const std::string& symbol, int minutes)> barman_ring;
};

class LuaEngine {
 public:
  // Placed, or refused with a reason (a handler returning bool gives no reason).
  using OrderHandler = std::function<OrderOutcome(const OrderRequest&)>;
  using LogHandler = std::function<void(const std::string& line)>;
  using CmdHandler = std::function<void(const std::string& action, const std::string& target)>;

  static constexpr int64_t kDefaultInstructionBudget = 1'000'000;
  static constexpr std::chrono::milliseconds kDefaultTimeLimit{200};
  static constexpr size_t kDefaultMemoryLimit = 256u << 20;
  static constexpr size_t kDefaultStrategyMemory = 64u << 20;
  // Host-side copies a script can make: one log line, the lines of one run, one variable name,
  // the variables of one strategy (its own and all its orders').
  static constexpr size_t kMaxLogLineBytes = 1024;
  static constexpr int kMaxLogLinesPerRun = 200;
  static constexpr size_t kMaxVarNameBytes = 64;
  static constexpr size_t kMaxVariables = 10000;

  LuaEngine();
  ~LuaEngine();
  LuaEngine(const LuaEngine&) = delete;
  LuaEngine& operator=(const LuaEngine&) = delete;

  bool open();
  void close();
  bool is_open();

  void set_order_handler(OrderHandler handler);
  void set_log_handler(LogHandler handler);
  void set_cmd_handler(CmdHandler handler);
  void set_signal_sources(SignalSources sources);
  // Instructions and wall-clock time one run may take before it is stopped.
  void set_instruction_budget(int64_t instructions);
  void set_time_limit(std::chrono::milliseconds limit);
  // The whole state's ceiling and each strategy's share of it.
  void set_memory_limits(size_t heap, size_t per_strategy);
  size_t memory_of(const std::string& name);
  size_t memory_in_use();

  void log(const std::string& line);

  // Compiles the script as text into a fresh environment (dropping the strategy's old globals).
  // On failure the strategy's earlier chunk is dropped too, so it never keeps running an old
  // script; the message goes to `error` (left empty when the engine is not open). True when
  // compiled.
  bool compile_script(const std::string& name, const std::string& script, std::string* error = nullptr);
  // A failed run logs one line (not repeated while the same failure repeats) and returns false.
  bool run_script(const std::string& name);
  bool run_string(const std::string& code);
  bool has_script(const std::string& name);

  void set_context(const std::string& symbol, std::vector<OrderContext>* orders, int32_t order_index,
                   const std::string& strategy_name, uint64_t strategy_id, int64_t* last_signal_time);
  void set_budget(int32_t sb_type, double strat_budget, double* remaining, int32_t ob_type, int32_t ob_unit,
                  bool budget_active);
  void set_market_globals(const std::string& symbol, double price, double volume);
  void set_order_globals(double order_price, double order_amount, double order_budget);

  void reset_vars(const std::string& name, const std::map<std::string, double>& initial);
  void forget_strategy(const std::string& name);
  void forget_order(const std::string& name, int64_t order_id);

  // Strategies the engine stopped since the last call.
  std::vector<EngineStop> take_stops();

  // Script variables, for the run-log panel and tests.
  std::map<std::string, double> strategy_variables(const std::string& name);
  std::map<std::string, double> order_variables(const std::string& name, int64_t order_id);

  // Host-function side (called from the Lua callbacks; the engine mutex is held).
  struct PriceWait {
    double target = 0.0;
    int direction = 0;  // +1 waits for the price to rise to the target, -1 to fall to it
  };
  OrderContext* current_context();
  void host_order(lua_State* L);
  void host_set_base(lua_State* L);
  void host_set_level(lua_State* L);
  int host_get_var(lua_State* L);
  void host_set_var(lua_State* L);
  void host_cmd(lua_State* L);
  // What prism_score, prism_direction, ... return of the symbol's current PRISM signal.
  enum class PrismField { Score, Direction, Quality, Atr, Regime, EntryPrice, StopLoss };
  int host_prism_query(lua_State* L, PrismField field);
  int host_prism_price(lua_State* L);
  int host_prism(lua_State* L);
  int host_barman(lua_State* L, int first_arg);
  int host_wait_until_price(lua_State* L);
  void count_hook(lua_State* L);
  // A script's log line: cut to kMaxLogLineBytes; past kMaxLogLinesPerRun lines, dropped.
  void log_script_line(const char* text, size_t length);
  // A "[SIGNAL SKIP]" line, unless it repeats the strategy's last skip (`key`).
  void log_skip(const std::string& key, const std::string& line);

 private:
  void open_sandbox_libraries();
  // Runs `body` with `arg` as its one argument in protected mode; a panic lands here too.
  int call_protected(int (*body)(lua_State*), void* arg, int results);
  void drop_strategy(const std::string& name);
  void collect_garbage();
  void start_run_limits();
  void end_run_limits();
  void run_failed(const std::string& name, int status);
  void log_failure(const std::string& name, const std::string& line);
  void count_new_variable(const std::string& name, lua_State* L);

  lua_State* state = nullptr;
  std::recursive_mutex mutex;
  OrderHandler on_order;
  LogHandler on_log;
  CmdHandler on_cmd;
  SignalSources signals;

  std::string symbol;
  std::string strategy_name;
  uint64_t strategy_id = 0;
  std::vector<OrderContext>* orders = nullptr;
  int32_t order_index = 0;
  int64_t* last_signal_time = nullptr;
  double market_price = 0.0;
  // Globals written into the strategy's environment when its run starts.
  std::string market_symbol;
  double market_volume = 0.0;
  double g_order_price = 0.0, g_order_amount = 0.0, g_order_budget = 0.0, g_strat_budget = 0.0;
  double g_level = 0.0, g_base = 0.0;

  std::map<std::string, std::map<std::string, double>> strategy_vars;
  std::map<std::string, std::map<int64_t, std::map<std::string, double>>> order_vars;
  // Pending price waits per strategy, keyed by (order id or 0, script line).
  std::map<std::string, std::map<std::pair<int64_t, int>, PriceWait>> price_waits;

  int32_t sb_type = 0;
  double strat_budget = 0.0;
  double* remaining = nullptr;
  int32_t ob_type = 0;
  int32_t ob_unit = 0;
  bool budget_active = false;

  int64_t instruction_budget = kDefaultInstructionBudget;
  int64_t instructions_used = 0;
  bool budget_exceeded = false;
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;
  std::chrono::steady_clock::time_point run_deadline{};
  bool time_exceeded = false;
  LuaMemory memory;

  // The run in progress: a strategy stopped from inside its own run is dropped after it.
  std::string running_name;
  bool in_run = false;
  bool drop_after_run = false;
  int run_log_lines = 0;
  std::set<std::string> compiled;                   // strategies with a chunk and an environment
  std::map<std::string, std::string> last_failure;  // last failure line per strategy
  std::map<std::string, std::string> last_skip;     // last skip per strategy
  std::map<std::string, size_t> variable_count;
  std::vector<EngineStop> stops;
};

