#pragma once
// One embedded Lua 5.4 state for every strategy: compiled chunks per strategy, the context of
// the running strategy (ticker, order contexts, budget), script variables per strategy and per
// order, and the host functions scripts call. The state is a sandbox: text chunks only, no
// files, no process access, an instruction budget per run and a memory ceiling.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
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
  // Returns true when the client accepted the order.
  using OrderHandler = std::function<bool(const OrderRequest&)>;
  using LogHandler = std::function<void(const std::string& line)>;
  using CmdHandler = std::function<void(const std::string& action, const std::string& target)>;

  static constexpr int64_t kDefaultInstructionBudget = 1'000'000;
  static constexpr size_t kDefaultMemoryLimit = 256u << 20;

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
  // Instructions one run may execute before it is stopped.
  void set_instruction_budget(int64_t instructions);

  void log(const std::string& line);

  // Compiles the script as text. On failure the strategy's earlier chunk is dropped too, so it
  // never keeps running an old script. True when compiled.
  bool compile_script(const std::string& name, const std::string& script);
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
  void* allocate(void* ptr, size_t old_size, size_t new_size);

 private:
  void register_host_functions();
  void open_sandbox_libraries();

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
  size_t memory_used = 0;
  size_t memory_limit = kDefaultMemoryLimit;
};

extern LuaEngine lua_engine;
