/*
 * Runs strategy scripts in one sandboxed Lua state guarded by mutex. open builds the state and
 * strips the base library; compile_script loads each strategy's text as a chunk with its own
 * environment, kept in the registry under the strategy's name. run_script writes market and order
 * globals into that environment and calls the chunk. Every entry into Lua passes through
 * call_protected, which runs a body under lua_pcall and abandons the state on a panic.
 * Instruction, time and memory limits bound each run, and run_failed turns a broken limit into a
 * log line or a stop for take_stops.
 */
#include "strategies/lua_engine.h"

#include "strategies/lua_host_functions.h"
#include "strategies/lua_sandbox.h"
#include "strategies/text_cut.h"

#include <lua.hpp>

#include <csetjmp>
#include <cstdio>
#include <iostream>

namespace {

// Registry tables that map a strategy name to its compiled main chunk and to the environment table
// that chunk uses as _ENV.
constexpr const char* kCompiledKey = "vexa_compiled_scripts";
constexpr const char* kEnvironmentsKey = "vexa_environments";
constexpr const char* kArrow = "\xE2\x86\x92";
// Instructions between two looks at the budgets; small enough that a few slow instructions
// (long string compares) can't outlast the time limit by much.
constexpr int kHookInterval = 100;

// open() stores the engine pointer in the state's extra space before installing the hook, so the
// hook can find the engine there.
LuaEngine* engine_of(lua_State* L) { return *static_cast<LuaEngine**>(lua_getextraspace(L)); }

void lua_count_hook(lua_State* L, lua_Debug*) { engine_of(L)->count_hook(L); }

// Where a panic (an error outside any protected call) goes instead of abort(). Every call into
// the state is protected, so this is a last guard; the state is abandoned after it.
thread_local std::jmp_buf* panic_landing = nullptr;

// Returning from a panic handler lets Lua abort the process; jumping to the landing of the
// innermost call_protected on this thread hands control back there instead.
int on_panic(lua_State* L) {
  const char* msg = lua_tostring(L, -1);
  std::cerr << "[Lua] unprotected error: " << (msg ? msg : "?") << "\n";
  if (panic_landing) std::longjmp(*panic_landing, 1);
  return 0;  // unreachable in practice: every entry sets a landing
}

// Globals the base library offers that a strategy script must not reach: file and chunk
// loading, the collector, error catching (which would outlast the budgets) and raw metatable
// access.
constexpr const char* kRemovedGlobals[] = {"dofile",   "loadfile",     "load",   "require", "collectgarbage",
                                           "pcall",    "xpcall",       "print",  "setmetatable",
                                           "getmetatable", "rawget",   "rawset", "rawequal", "rawlen", "warn"};

// Rounds up to whole mebibytes: 1 byte gives "1 MB", 1048576 gives "1 MB" and 1048577 gives "2
// MB".
std::string megabytes(size_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// ---- Bodies of protected calls; argument 1 is a light userdata ----

struct OpenCall {
  LuaEngine* engine;
};

int open_body(lua_State* L) {
  auto* call = static_cast<OpenCall*>(lua_touserdata(L, 1));
  // The base and math libraries become globals; os is loaded without a global, so only its time
  // and clock reach the new os table.
  luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
  luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
  luaL_requiref(L, LUA_OSLIBNAME, luaopen_os, 0);
  // Keep only the clock functions of os.
  lua_newtable(L);
  lua_getfield(L, -2, "time");
  lua_setfield(L, -2, "time");
  lua_getfield(L, -2, "clock");
  lua_setfield(L, -2, "clock");
  lua_setglobal(L, LUA_OSLIBNAME);
  // Drops the library tables, leaving only the light userdata argument at index 1.
  lua_settop(L, 1);
  for (const char* name : kRemovedGlobals) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  register_lua_host_functions(L, call->engine);
  build_sandbox(L);
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kCompiledKey);
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kEnvironmentsKey);
  return 0;
}

struct CompileCall {
  const std::string* name;
  const std::string* script;
};

// Returns nil when compiled, else the message.
int compile_body(lua_State* L) {
  auto* call = static_cast<CompileCall*>(lua_touserdata(L, 1));
  // Mode "t" accepts source text only and refuses precompiled chunks; on failure the message sits
  // on top and becomes the result.
  if (luaL_loadbufferx(L, call->script->data(), call->script->size(), call->name->c_str(), "t") != LUA_OK)
    return 1;
  const int chunk = lua_gettop(L);
  push_new_environment(L);
  const int env = lua_gettop(L);
  lua_pushvalue(L, env);
  lua_setupvalue(L, chunk, 1);  // a main chunk's one upvalue is _ENV
  lua_getfield(L, LUA_REGISTRYINDEX, kEnvironmentsKey);
  lua_pushvalue(L, env);
  // Storing under the name replaces any earlier chunk and environment of the same strategy, so a
  // recompiled script starts from a fresh environment.
  lua_setfield(L, -2, call->name->c_str());
  lua_getfield(L, LUA_REGISTRYINDEX, kCompiledKey);
  lua_pushvalue(L, chunk);
  lua_setfield(L, -2, call->name->c_str());
  lua_pushnil(L);
  return 1;
}

struct NameCall {
  const std::string* name;
  bool found = false;
};

int drop_body(lua_State* L) {
  auto* call = static_cast<NameCall*>(lua_touserdata(L, 1));
  for (const char* key : {kCompiledKey, kEnvironmentsKey}) {
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    lua_pushnil(L);
    lua_setfield(L, -2, call->name->c_str());
    lua_pop(L, 1);
  }
  return 0;
}

int has_body(lua_State* L) {
  auto* call = static_cast<NameCall*>(lua_touserdata(L, 1));
  // found is true only when the registry table exists and the entry is a function;
  // short-circuiting skips the second lookup otherwise.
  call->found = lua_getfield(L, LUA_REGISTRYINDEX, kCompiledKey) == LUA_TTABLE &&
                lua_getfield(L, -1, call->name->c_str()) == LUA_TFUNCTION;
  return 0;
}

int collect_body(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT);
  return 0;
}

struct RunCall {
  const std::string* name;
  const std::string* symbol;
  double values[9];  // price, volume, order_price, order_amount, order_budget, strat_budget, level, base
  bool found = false;
};

constexpr const char* kRunGlobals[] = {"price",        "volume", "order_price", "order_amount",
                                       "order_budget", "strat_budget", "level", "base"};

int run_body(lua_State* L) {
  auto* call = static_cast<RunCall*>(lua_touserdata(L, 1));
  // With no chunk or no environment the call returns with found still false, which run_script
  // reports as a failed run.
  if (lua_getfield(L, LUA_REGISTRYINDEX, kCompiledKey) != LUA_TTABLE ||
      lua_getfield(L, -1, call->name->c_str()) != LUA_TFUNCTION)
    return 0;
  const int chunk = lua_gettop(L);
  if (lua_getfield(L, LUA_REGISTRYINDEX, kEnvironmentsKey) != LUA_TTABLE ||
      lua_getfield(L, -1, call->name->c_str()) != LUA_TTABLE)
    return 0;
  const int env = lua_gettop(L);
  call->found = true;
  lua_pushstring(L, call->symbol->c_str());
  lua_setfield(L, env, "symbol");
  // Because these globals are written before every call, a script's own assignments to them last
  // only until its next run.
  for (size_t i = 0; i < std::size(kRunGlobals); ++i) {
    lua_pushnumber(L, call->values[i]);
    lua_setfield(L, env, kRunGlobals[i]);
  }
  set_running_environment(L, env);
  lua_pushvalue(L, chunk);
  // An error here leaves through the lua_pcall in call_protected, which skips the reset below;
  // run_script does that reset instead.
  lua_call(L, 0, 0);
  lua_pushnil(L);
  set_running_environment(L, -1);
  return 0;
}

struct StringCall {
  const std::string* code;
};

int string_body(lua_State* L) {
  auto* call = static_cast<StringCall*>(lua_touserdata(L, 1));
  // A load error is raised so that lua_pcall returns it the same way as a runtime error.
  if (luaL_loadbufferx(L, call->code->data(), call->code->size(), "=run_string", "t") != LUA_OK) return lua_error(L);
  lua_call(L, 0, 0);
  return 0;
}

}  // namespace

LuaEngine::LuaEngine() { memory.set_limits(kDefaultMemoryLimit, kDefaultStrategyMemory); }

LuaEngine::~LuaEngine() { close(); }

// Saves and restores the thread's previous landing, so nested protected calls each return to their
// own. results goes to lua_pcall, so a body's values stay on the stack for the caller to read and
// then trim with lua_settop.
int LuaEngine::call_protected(int (*body)(lua_State*), void* arg, int results) {
  std::jmp_buf landing;
  std::jmp_buf* const outer = panic_landing;
  panic_landing = &landing;
  int status = LUA_ERRERR;
  if (setjmp(landing) == 0) {
    // Pushing a light C function and a light userdata never allocates.
    lua_pushcfunction(state, body);
    lua_pushlightuserdata(state, arg);
    status = lua_pcall(state, 1, results, 0);
    panic_landing = outer;
    return status;
  }
  // A panic: the state can't be trusted any more. It is abandoned (not closed, which could
  // fail the same way); the engine reports false until it is opened again.
  panic_landing = outer;
  state = nullptr;
  memory.reset();
  compiled.clear();
  return LUA_ERRERR;
}

void LuaEngine::count_hook(lua_State* L) {
  const bool stopping = budget_exceeded || time_exceeded;
  // While not stopping, the hook fires every kHookInterval instructions and counts that many; once
  // stopping, it fires on every instruction and counts one. With a budget of 1000, the eleventh
  // call reaches 1100 and sets budget_exceeded.
  instructions_used += stopping ? 1 : kHookInterval;
  if (!stopping) {
    if (instructions_used > instruction_budget) budget_exceeded = true;
    else if (std::chrono::steady_clock::now() > run_deadline) time_exceeded = true;
    else return;
    // From now on stop at the very next instruction, whatever the script does.
    lua_sethook(L, lua_count_hook, LUA_MASKCOUNT, 1);
  }
  // luaL_error raises a Lua error from inside the hook, which unwinds to the lua_pcall in
  // call_protected.
  luaL_error(L, budget_exceeded ? "instruction budget exceeded" : "time limit exceeded");
}

void LuaEngine::start_run_limits() {
  instructions_used = 0;
  budget_exceeded = false;
  time_exceeded = false;
  // The allocator gets the same deadline, and run_failed reports its time refusals like a
  // time-limit stop.
  run_deadline = std::chrono::steady_clock::now() + time_limit;
  memory.set_deadline(run_deadline);
  memory.clear_refusal();
  lua_sethook(state, lua_count_hook, LUA_MASKCOUNT, kHookInterval);
}

void LuaEngine::end_run_limits() {
  memory.clear_deadline();
  // Only a stopped run switched the hook to fire on every instruction; this restores the normal
  // interval for later calls.
  if (state && (budget_exceeded || time_exceeded)) lua_sethook(state, lua_count_hook, LUA_MASKCOUNT, kHookInterval);
}

void LuaEngine::open_sandbox_libraries() {
  OpenCall call{this};
  if (call_protected(open_body, &call, 0) != LUA_OK) {
    // call_protected nulls state after a panic, so the state is closed only when it still exists.
    if (state) {
      std::cerr << "[Lua] could not set up the script state: " << (lua_tostring(state, -1) ? lua_tostring(state, -1) : "?")
                << "\n";
      lua_close(state);
    }
    state = nullptr;
    memory.reset();
  }
}

bool LuaEngine::open() {
  std::lock_guard lock(mutex);
  if (state) return true;
  memory.reset();
  state = lua_newstate(LuaMemory::lua_alloc, &memory);
  if (!state) return false;
  *static_cast<LuaEngine**>(lua_getextraspace(state)) = this;
  lua_atpanic(state, on_panic);
  lua_sethook(state, lua_count_hook, LUA_MASKCOUNT, kHookInterval);
  // No deadline yet, so setting up the libraries can't trip the time check.
  run_deadline = std::chrono::steady_clock::time_point::max();
  open_sandbox_libraries();
  return state != nullptr;
}

void LuaEngine::close() {
  std::lock_guard lock(mutex);
  if (!state) return;
  lua_close(state);
  state = nullptr;
  memory.reset();
  compiled.clear();
}

bool LuaEngine::is_open() {
  std::lock_guard lock(mutex);
  return state != nullptr;
}

void LuaEngine::set_order_handler(OrderHandler handler) { on_order = std::move(handler); }
void LuaEngine::set_log_handler(LogHandler handler) { on_log = std::move(handler); }
void LuaEngine::set_cmd_handler(CmdHandler handler) { on_cmd = std::move(handler); }
void LuaEngine::set_signal_sources(SignalSources sources) {
  std::lock_guard lock(mutex);
  signals = std::move(sources);
}
void LuaEngine::set_instruction_budget(int64_t instructions) {
  std::lock_guard lock(mutex);
  instruction_budget = instructions;
}
void LuaEngine::set_time_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex);
  time_limit = limit;
}
void LuaEngine::set_memory_limits(size_t heap, size_t per_strategy) {
  std::lock_guard lock(mutex);
  memory.set_limits(heap, per_strategy);
}
size_t LuaEngine::memory_of(const std::string& name) {
  std::lock_guard lock(mutex);
  return memory.used_by(name);
}

size_t LuaEngine::memory_in_use() {
  std::lock_guard lock(mutex);
  return memory.used();
}

void LuaEngine::log(const std::string& line) {
  if (on_log) on_log(line);
}

void LuaEngine::log_script_line(const char* text, size_t length) {
  if (++run_log_lines > kMaxLogLinesPerRun) {
    if (run_log_lines == kMaxLogLinesPerRun + 1)
      log(std::string(kArrow) + " more than " + std::to_string(kMaxLogLinesPerRun) +
          " lines in one run: the rest of this run's lines are dropped");
    return;
  }
  log(std::string(utf8_prefix(std::string_view(text, length), kMaxLogLineBytes)));
}

void LuaEngine::log_skip(const std::string& key, const std::string& line) {
  // Keyed by the strategy set through set_context rather than by the running script. A skip is
  // logged only when its key differs from that strategy's last one, so a repeating skip logs once.
  std::string& last = last_skip[strategy_name];
  if (last == key) return;
  last = key;
  log(line);
}

void LuaEngine::log_failure(const std::string& name, const std::string& line) {
  // The same failure line for a strategy logs once; a successful run erases the entry, so the next
  // failure logs again.
  std::string& last = last_failure[name];
  if (last == line) return;
  last = line;
  log(line);
}

std::vector<EngineStop> LuaEngine::take_stops() {
  std::lock_guard lock(mutex);
  // Hands over the pending stops and leaves the list empty.
  return std::exchange(stops, {});
}

// Takes no lock of its own; the callers shown here already hold mutex when they call it. Removing
// the name from compiled first makes run_script refuse it even when the Lua side can't be reached.
void LuaEngine::drop_strategy(const std::string& name) {
  compiled.erase(name);
  if (!state) return;
  NameCall call{&name};
  const int top = lua_gettop(state);
  call_protected(drop_body, &call, 0);
  if (state) lua_settop(state, top);
}

void LuaEngine::collect_garbage() {
  if (!state) return;
  const int top = lua_gettop(state);
  call_protected(collect_body, nullptr, 0);
  if (state) lua_settop(state, top);
}

bool LuaEngine::compile_script(const std::string& name, const std::string& script, std::string* error) {
  std::lock_guard lock(mutex);
  if (!state) return false;  // a closed engine runs nothing: no script error to report
  const int top = lua_gettop(state);
  // Allocations made while compiling are charged to the strategy's memory slot; the slot charged
  // before is restored afterwards.
  const uint32_t outer = memory.charged();
  memory.charge(memory.slot_of(name));
  CompileCall call{&name, &script};
  const int status = call_protected(compile_body, &call, 1);
  memory.charge(outer);
  if (!state) {
    if (error) *error = "the script engine failed";
    return false;
  }
  std::string message;
  // Either an error status or a non-nil result means failure; LUA_ERRMEM gets a fixed message
  // instead of the error object.
  if (status != LUA_OK || lua_type(state, -1) != LUA_TNIL) {
    const char* msg = status == LUA_ERRMEM ? "not enough memory" : lua_tostring(state, -1);
    message = std::string(utf8_prefix(msg ? msg : "?", kMaxLogLineBytes));
  }
  lua_settop(state, top);
  if (!message.empty()) {
    std::cerr << "Lua Compile Error [" << name << "]: " << message << "\n";
    // A failed compile also drops any earlier script of the same name, so the old version no
    // longer runs.
    drop_strategy(name);
    if (error) *error = message;
    return false;
  }
  compiled.insert(name);
  // A new script starts with no remembered failure or skip, so its first ones are logged.
  last_failure.erase(name);
  last_skip.erase(name);
  // A strategy that stopped itself and started again within its run keeps this new script.
  if (in_run && running_name == name) drop_after_run = false;
  return true;
}

bool LuaEngine::has_script(const std::string& name) {
  std::lock_guard lock(mutex);
  if (!state) return false;
  NameCall call{&name};
  const int top = lua_gettop(state);
  call_protected(has_body, &call, 0);
  if (state) lua_settop(state, top);
  return call.found;
}

bool LuaEngine::run_script(const std::string& name) {
  std::lock_guard lock(mutex);
  // Only names that compile_script accepted can run; a closed engine or an unknown name returns
  // false without logging.
  if (!state || !compiled.count(name)) return false;
  const int top = lua_gettop(state);
  RunCall call{&name, &market_symbol, {market_price, market_volume, g_order_price, g_order_amount, g_order_budget,
                                       g_strat_budget, g_level, g_base}};
  const uint32_t outer = memory.charged();
  running_name = name;
  in_run = true;
  // forget_strategy or run_failed may set drop_after_run during the run, and it is acted on once
  // the stack is restored.
  drop_after_run = false;
  run_log_lines = 0;
  memory.charge(memory.slot_of(name));
  start_run_limits();
  const int status = call_protected(run_body, &call, 0);
  end_run_limits();
  memory.charge(outer);
  in_run = false;
  if (!state) return false;
  bool ok = call.found;
  if (status != LUA_OK) {
    // An error object equal to the address of lua_quiet_stop_marker is a quiet stop: it ends the
    // run without counting as a failure, so ok stays as found.
    if (lua_touserdata(state, -1) != &lua_quiet_stop_marker) {
      ok = false;
      run_failed(name, status);
    }
    // A run that failed inside its chunk leaves its environment marked as running.
    lua_pushnil(state);
    set_running_environment(state, -1);
  } else if (ok) {
    last_failure.erase(name);
  }
  lua_settop(state, top);
  // The drop waits until here so that a strategy that forgot itself or broke its share still
  // finishes its run with its globals.
  if (drop_after_run) {
    drop_strategy(name);
    collect_garbage();
  }
  return ok;
}

void LuaEngine::run_failed(const std::string& name, int status) {
  const char* raw = lua_tostring(state, -1);
  const std::string msg(utf8_prefix(raw ? raw : "(error object is not a string)", kMaxLogLineBytes));
  std::cerr << "Lua Runtime Error [" << name << "]: " << msg << "\n";
  const LuaMemory::Refusal refusal = memory.last_refusal();
  char line[200];
  // Checked in order: an instruction stop wins over a time stop, then memory refusals by kind,
  // then any other error.
  if (budget_exceeded) {
    std::snprintf(line, sizeof(line), "%s SCRIPT STOPPED: more than %lld instructions in one run", kArrow,
                  static_cast<long long>(instruction_budget));
    log_failure(name, line);
  } else if (time_exceeded || (status == LUA_ERRMEM && refusal == LuaMemory::Refusal::kTime)) {
    std::snprintf(line, sizeof(line), "%s SCRIPT STOPPED: longer than %lld ms in one run", kArrow,
                  static_cast<long long>(time_limit.count()));
    log_failure(name, line);
  } else if (status == LUA_ERRMEM && refusal == LuaMemory::Refusal::kShare) {
    // Over its own share: this strategy stops, and what it held goes back to the others.
    stops.push_back({name, std::string(kArrow) + " SCRIPT STOPPED: more than " +
                               megabytes(memory.strategy_limit()) + " of memory"});
    drop_after_run = true;
  } else if (status == LUA_ERRMEM && refusal == LuaMemory::Refusal::kHeap) {
    // The state is full: the strategy holding the most stops, whichever ran out.
    const std::string hog = memory.largest_of({compiled.begin(), compiled.end()});
    if (hog != name) log_failure(name, std::string(kArrow) + " SCRIPT ERROR: not enough memory");
    if (!hog.empty()) {
      stops.push_back({hog, std::string(kArrow) + " SCRIPT STOPPED: holds the most memory (" +
                                megabytes(memory.used_by(hog)) + ") of the " + megabytes(memory.heap_limit()) +
                                " all scripts share"});
      // The running strategy is dropped after its run; any other is dropped at once and its memory
      // collected.
      if (hog == name) drop_after_run = true;
      else {
        drop_strategy(hog);
        collect_garbage();
      }
    }
  } else {
    log_failure(name, std::string(kArrow) + " SCRIPT ERROR: " + msg);
  }
}

bool LuaEngine::run_string(const std::string& code) {
  std::lock_guard lock(mutex);
  if (!state) return false;
  const int top = lua_gettop(state);
  StringCall call{&code};
  // Gets the same instruction and time limits, but charges no strategy's memory slot and sets no
  // running name.
  start_run_limits();
  const int status = call_protected(string_body, &call, 0);
  end_run_limits();
  if (!state) return false;
  if (status != LUA_OK) {
    const char* msg = lua_tostring(state, -1);
    std::cerr << "Lua Error: " << (msg ? msg : "?") << "\n";
  }
  lua_settop(state, top);
  return status == LUA_OK;
}

// Keeps the pointers without copying their data or locking; orders, remaining and last_signal_time
// must stay valid while scripts run in this context.
void LuaEngine::set_context(const std::string& symbol_, std::vector<OrderContext>* orders_, int32_t order_index_,
                            const std::string& strategy_name_, uint64_t strategy_id_, int64_t* last_signal_time_) {
  symbol = symbol_;
  orders = orders_;
  order_index = order_index_;
  strategy_name = strategy_name_;
  strategy_id = strategy_id_;
  last_signal_time = last_signal_time_;
}

void LuaEngine::set_budget(int32_t sb_type_, double strat_budget_, double* remaining_, int32_t ob_type_,
                           int32_t ob_unit_, bool budget_active_) {
  sb_type = sb_type_;
  strat_budget = strat_budget_;
  remaining = remaining_;
  ob_type = ob_type_;
  ob_unit = ob_unit_;
  budget_active = budget_active_;
}

void LuaEngine::set_market_globals(const std::string& symbol_, double price, double volume) {
  std::lock_guard lock(mutex);
  market_symbol = symbol_;
  market_price = price;
  market_volume = volume;
}

void LuaEngine::set_order_globals(double order_price, double order_amount, double order_budget) {
  std::lock_guard lock(mutex);
  g_order_price = order_price;
  g_order_amount = order_amount;
  g_order_budget = order_budget;
  // Scripts see the remaining amount when a remaining pointer was given, otherwise the full
  // strategy budget.
  g_strat_budget = remaining ? *remaining : strat_budget;
  const OrderContext* ctx = current_context();
  g_level = ctx ? ctx->level : 0.0;
  g_base = ctx ? ctx->base : 0.0;
}

OrderContext* LuaEngine::current_context() {
  // A missing list or an index outside it, -1 included, means there is no current order.
  if (!orders || order_index < 0 || static_cast<size_t>(order_index) >= orders->size()) return nullptr;
  return &(*orders)[static_cast<size_t>(order_index)];
}

void LuaEngine::reset_vars(const std::string& name, const std::map<std::string, double>& initial) {
  std::lock_guard lock(mutex);
  if (name.empty()) return;
  strategy_vars.erase(name);
  order_vars.erase(name);
  price_waits.erase(name);
  last_skip.erase(name);
  auto& vars = strategy_vars[name];
  for (const auto& [k, v] : initial) vars[k] = v;
  // The count starts at the seeded strategy variables, since the order variables were just
  // cleared.
  variable_count[name] = vars.size();
}

void LuaEngine::forget_strategy(const std::string& name) {
  std::lock_guard lock(mutex);
  if (name.empty()) return;
  strategy_vars.erase(name);
  order_vars.erase(name);
  price_waits.erase(name);
  variable_count.erase(name);
  last_skip.erase(name);
  last_failure.erase(name);
  // Its globals go with it; a strategy stopping itself keeps them to the end of its run.
  if (in_run && running_name == name) {
    drop_after_run = true;
  } else {
    drop_strategy(name);
  }
}

void LuaEngine::forget_order(const std::string& name, int64_t order_id) {
  std::lock_guard lock(mutex);
  if (name.empty()) return;
  if (auto it = order_vars.find(name); it != order_vars.end()) {
    if (auto o = it->second.find(order_id); o != it->second.end()) {
      size_t& count = variable_count[name];
      // Subtracts the order's variables, clamped so the count never wraps below zero.
      count -= std::min(count, o->second.size());
      it->second.erase(o);
    }
  }
  if (auto it = price_waits.find(name); it != price_waits.end()) {
    auto& waits = it->second;
    // Price-wait keys are pairs whose first part is the order id; every wait of that order is
    // removed.
    for (auto w = waits.begin(); w != waits.end();) w = w->first.first == order_id ? waits.erase(w) : std::next(w);
  }
}

std::map<std::string, double> LuaEngine::strategy_variables(const std::string& name) {
  std::lock_guard lock(mutex);
  auto it = strategy_vars.find(name);
  return it == strategy_vars.end() ? std::map<std::string, double>{} : it->second;
}

std::map<std::string, double> LuaEngine::order_variables(const std::string& name, int64_t order_id) {
  std::lock_guard lock(mutex);
  auto it = order_vars.find(name);
  if (it == order_vars.end()) return {};
  auto o = it->second.find(order_id);
  return o == it->second.end() ? std::map<std::string, double>{} : o->second;
}
