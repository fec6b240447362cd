#include "strategies/lua_engine.h"

#include "strategies/lua_host_functions.h"

#include <lua.hpp>

#include <cstdlib>
#include <iostream>

namespace {

constexpr const char* kCompiledKey = "vexa_compiled_scripts";
constexpr int kHookInterval = 1000;

LuaEngine* engine_of(lua_State* L) { return *static_cast<LuaEngine**>(lua_getextraspace(L)); }

void* lua_alloc(void* ud, void* ptr, size_t old_size, size_t new_size) {
  return static_cast<LuaEngine*>(ud)->allocate(ptr, old_size, new_size);
}

void lua_count_hook(lua_State* L, lua_Debug*) { engine_of(L)->count_hook(L); }

// Globals the base library offers that a strategy script must not reach: file and chunk
// loading, the collector, error catching (which would outlast the instruction budget) and
// raw metatable access.
constexpr const char* kRemovedGlobals[] = {"dofile",   "loadfile",     "load",   "require", "collectgarbage",
                                           "pcall",    "xpcall",       "print",  "setmetatable",
                                           "getmetatable", "rawget",   "rawset", "rawequal", "rawlen", "warn"};

}  // namespace

LuaEngine::LuaEngine() = default;

LuaEngine::~LuaEngine() { close(); }

void* LuaEngine::allocate(void* ptr, size_t old_size, size_t new_size) {
  const size_t old = ptr ? old_size : 0;
  if (new_size == 0) {
    std::free(ptr);
    memory_used -= old;
    return nullptr;
  }
  if (new_size > old && memory_used + (new_size - old) > memory_limit) return nullptr;
  void* p = std::realloc(ptr, new_size);
  if (!p) return nullptr;
  memory_used = memory_used - old + new_size;
  return p;
}

void LuaEngine::count_hook(lua_State* L) {
  instructions_used += budget_exceeded ? 1 : kHookInterval;
  if (instructions_used <= instruction_budget) return;
  if (!budget_exceeded) {
    budget_exceeded = true;
    // From now on stop at the very next instruction, whatever the script does.
    lua_sethook(L, lua_count_hook, LUA_MASKCOUNT, 1);
  }
  luaL_error(L, "instruction budget exceeded");
}

void LuaEngine::open_sandbox_libraries() {
  luaL_requiref(state, LUA_GNAME, luaopen_base, 1);
  luaL_requiref(state, LUA_MATHLIBNAME, luaopen_math, 1);
  luaL_requiref(state, LUA_OSLIBNAME, luaopen_os, 0);
  // Keep only the clock functions of os.
  lua_newtable(state);
  lua_getfield(state, -2, "time");
  lua_setfield(state, -2, "time");
  lua_getfield(state, -2, "clock");
  lua_setfield(state, -2, "clock");
  lua_setglobal(state, LUA_OSLIBNAME);
  lua_settop(state, 0);
  for (const char* name : kRemovedGlobals) {
    lua_pushnil(state);
    lua_setglobal(state, name);
  }
}

void LuaEngine::register_host_functions() { register_lua_host_functions(state, this); }

bool LuaEngine::open() {
  std::lock_guard lock(mutex);
  if (state) return true;
  memory_used = 0;
  state = lua_newstate(lua_alloc, this);
  if (!state) return false;
  *static_cast<LuaEngine**>(lua_getextraspace(state)) = this;
  open_sandbox_libraries();
  register_host_functions();
  lua_sethook(state, lua_count_hook, LUA_MASKCOUNT, kHookInterval);
  return true;
}

void LuaEngine::close() {
  std::lock_guard lock(mutex);
  if (!state) return;
  lua_close(state);
  state = nullptr;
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

void LuaEngine::log(const std::string& line) {
  if (on_log) on_log(line);
}

bool LuaEngine::compile_script(const std::string& name, const std::string& script) {
  std::lock_guard lock(mutex);
  if (!state) return false;
  const int top = lua_gettop(state);
  if (lua_getfield(state, LUA_REGISTRYINDEX, kCompiledKey) != LUA_TTABLE) {
    lua_pop(state, 1);
    lua_newtable(state);
    lua_pushvalue(state, -1);
    lua_setfield(state, LUA_REGISTRYINDEX, kCompiledKey);
  }
  bool ok = luaL_loadbufferx(state, script.data(), script.size(), name.c_str(), "t") == LUA_OK;
  if (ok) {
    lua_setfield(state, -2, name.c_str());
  } else {
    const char* msg = lua_tostring(state, -1);
    std::cerr << "Lua Compile Error [" << name << "]: " << (msg ? msg : "?") << "\n";
    lua_pushnil(state);
    lua_setfield(state, -3, name.c_str());
  }
  lua_settop(state, top);
  return ok;
}

bool LuaEngine::has_script(const std::string& name) {
  std::lock_guard lock(mutex);
  if (!state) return false;
  const int top = lua_gettop(state);
  bool found = lua_getfield(state, LUA_REGISTRYINDEX, kCompiledKey) == LUA_TTABLE &&
               lua_getfield(state, -1, name.c_str()) == LUA_TFUNCTION;
  lua_settop(state, top);
  return found;
}

bool LuaEngine::run_script(const std::string& name) {
  std::lock_guard lock(mutex);
  if (!state) return false;
  const int top = lua_gettop(state);
  if (lua_getfield(state, LUA_REGISTRYINDEX, kCompiledKey) != LUA_TTABLE ||
      lua_getfield(state, -1, name.c_str()) != LUA_TFUNCTION) {
    lua_settop(state, top);
    return false;
  }
  instructions_used = 0;
  budget_exceeded = false;
  lua_sethook(state, lua_count_hook, LUA_MASKCOUNT, kHookInterval);
  bool ok = true;
  if (lua_pcall(state, 0, 0, 0) != LUA_OK) {
    if (lua_touserdata(state, -1) != &lua_quiet_stop_marker) {
      const char* msg = lua_tostring(state, -1);
      std::cerr << "Lua Runtime Error [" << name << "]: " << (msg ? msg : "(error object is not a string)") << "\n";
      ok = false;
      if (budget_exceeded) {
        char line[160];
        std::snprintf(line, sizeof(line), "\xE2\x86\x92 SCRIPT STOPPED: more than %lld instructions in one run",
                      static_cast<long long>(instruction_budget));
        log(line);
      }
    }
  }
  if (budget_exceeded) lua_sethook(state, lua_count_hook, LUA_MASKCOUNT, kHookInterval);
  budget_exceeded = false;
  lua_settop(state, top);
  return ok;
}

bool LuaEngine::run_string(const std::string& code) {
  std::lock_guard lock(mutex);
  if (!state) return false;
  const int top = lua_gettop(state);
  instructions_used = 0;
  budget_exceeded = false;
  lua_sethook(state, lua_count_hook, LUA_MASKCOUNT, kHookInterval);
  bool ok = luaL_loadbufferx(state, code.data(), code.size(), "=run_string", "t") == LUA_OK &&
            lua_pcall(state, 0, LUA_MULTRET, 0) == LUA_OK;
  if (!ok) {
    const char* msg = lua_tostring(state, -1);
    std::cerr << "Lua Error: " << (msg ? msg : "?") << "\n";
  }
  if (budget_exceeded) lua_sethook(state, lua_count_hook, LUA_MASKCOUNT, kHookInterval);
  budget_exceeded = false;
  lua_settop(state, top);
  return ok;
}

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
  market_price = price;
  if (!state) return;
  lua_pushstring(state, symbol_.c_str());
  lua_setglobal(state, "symbol");
  lua_pushnumber(state, price);
  lua_setglobal(state, "price");
  lua_pushnumber(state, volume);
  lua_setglobal(state, "volume");
}

void LuaEngine::set_order_globals(double order_price, double order_amount, double order_budget) {
  std::lock_guard lock(mutex);
  if (!state) return;
  lua_pushnumber(state, order_price);
  lua_setglobal(state, "order_price");
  lua_pushnumber(state, order_amount);
  lua_setglobal(state, "order_amount");
  lua_pushnumber(state, order_budget);
  lua_setglobal(state, "order_budget");
  lua_pushnumber(state, remaining ? *remaining : strat_budget);
  lua_setglobal(state, "strat_budget");
  const OrderContext* ctx = current_context();
  lua_pushnumber(state, ctx ? ctx->level : 0.0);
  lua_setglobal(state, "level");
  lua_pushnumber(state, ctx ? ctx->base : 0.0);
  lua_setglobal(state, "base");
}

OrderContext* LuaEngine::current_context() {
  if (!orders || order_index < 0 || static_cast<size_t>(order_index) >= orders->size()) return nullptr;
  return &(*orders)[static_cast<size_t>(order_index)];
}

void LuaEngine::reset_vars(const std::string& name, const std::map<std::string, double>& initial) {
  std::lock_guard lock(mutex);
  if (name.empty()) return;
  strategy_vars.erase(name);
  order_vars.erase(name);
  price_waits.erase(name);
  auto& vars = strategy_vars[name];
  for (const auto& [k, v] : initial) vars[k] = v;
}

void LuaEngine::forget_strategy(const std::string& name) {
  std::lock_guard lock(mutex);
  if (name.empty()) return;
  strategy_vars.erase(name);
  order_vars.erase(name);
  price_waits.erase(name);
}

void LuaEngine::forget_order(const std::string& name, int64_t order_id) {
  std::lock_guard lock(mutex);
  if (name.empty()) return;
  if (auto it = order_vars.find(name); it != order_vars.end()) it->second.erase(order_id);
  if (auto it = price_waits.find(name); it != price_waits.end()) {
    auto& waits = it->second;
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
