/*
 * Binds the functions scripts call to one LuaEngine. register_lua_host_functions installs each as
 * a global C closure whose single upvalue is the engine pointer, and each thin l_ wrapper recovers
 * the engine through self and forwards to a LuaEngine::host_ member. Those members read the run
 * context held on the engine (symbol, current order context, budget fields, last_signal_time) and
 * read or write script globals only through the running strategy's environment. Argument checks
 * run before C++ objects are built, so a raised Lua error leaves none behind. wait_until_price
 * ends a run quietly by raising the address of lua_quiet_stop_marker.
 */
#include "strategies/lua_host_functions.h"

#include "market/timeframes.h"
#include "shell/format.h"
#include "strategies/lua_engine.h"
#include "strategies/lua_sandbox.h"
#include "strategies/text_cut.h"

#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

// Only its address is used: host_wait_until_price raises a light userdata pointing here as the
// error object of a quiet stop.
char lua_quiet_stop_marker;

namespace {

// Prefix of the engine's own log lines for opened orders and base or level changes.
constexpr const char* kArrow = "\xE2\x86\x92";

// Upvalue 1 of every closure made by set_closure, and of the barman __call closure, holds the
// engine pointer.
LuaEngine* self(lua_State* L) { return static_cast<LuaEngine*>(lua_touserdata(L, lua_upvalueindex(1))); }

// Globals of the running strategy live in its own environment, never in the shared table.
int get_env_field(lua_State* L, const char* key) {
  push_running_environment(L);
  const int type = lua_getfield(L, -1, key);
  // Drops the environment table and leaves only the field's value on top, which the caller must
  // pop.
  lua_remove(L, -2);
  return type;
}

// Sets the running strategy's global `key` to the value on top of the stack (popped).
void set_env_field(lua_State* L, const char* key) {
  push_running_environment(L);
  // Moves the environment below the value so lua_setfield at -2 stores the value and pops it; the
  // pop after it removes the environment.
  lua_insert(L, -2);
  lua_setfield(L, -2, key);
  lua_pop(L, 1);
}

double env_number_or(lua_State* L, const char* key, double fallback) {
  // Only a real number counts: lua_getfield reports a numeric string as LUA_TSTRING, so it gives
  // the fallback too.
  const double v = get_env_field(L, key) == LUA_TNUMBER ? lua_tonumber(L, -1) : fallback;
  lua_pop(L, 1);
  return v;
}

// A variable name argument: refused past the longest name a strategy can have, before any copy.
std::string check_var_name(lua_State* L, int arg) {
  size_t length = 0;
  const char* name = luaL_checklstring(L, arg, &length);
  // luaL_argerror raises a Lua error, so an overlong name ends the run before the std::string copy
  // is made.
  if (length > LuaEngine::kMaxVarNameBytes) luaL_argerror(L, arg, "variable name too long");
  return std::string(name, length);
}

// A number argument that must be finite: NaN and infinities never reach prices, levels or variables.
double check_finite(lua_State* L, int arg) {
  const double v = luaL_checknumber(L, arg);
  if (!std::isfinite(v)) luaL_argerror(L, arg, "finite number expected");
  return v;
}

int l_order(lua_State* L) {
  self(L)->host_order(L);
  return 0;
}
int l_log(lua_State* L) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  self(L)->log_script_line(text, length);
  return 0;
}
// Only checks for an integer argument and returns at once; the run is never paused.
int l_wait(lua_State* L) {
  luaL_checkinteger(L, 1);
  return 0;
}
int l_set_level(lua_State* L) {
  self(L)->host_set_level(L);
  return 0;
}
int l_set_base(lua_State* L) {
  self(L)->host_set_base(L);
  return 0;
}
int l_is_valid(lua_State* L) {
  // False only for NaN; infinities count as valid.
  lua_pushboolean(L, !std::isnan(luaL_checknumber(L, 1)));
  return 1;
}
int l_cmd(lua_State* L) {
  self(L)->host_cmd(L);
  return 0;
}
// One instance per PrismField, so each prism_ global is its own C function and needs no upvalue
// beyond the engine.
template <LuaEngine::PrismField Field>
int l_prism_field(lua_State* L) {
  return self(L)->host_prism_query(L, Field);
}
int l_prism_price(lua_State* L) { return self(L)->host_prism_price(L); }
int l_prism(lua_State* L) { return self(L)->host_prism(L); }
int l_barman_call(lua_State* L) { return self(L)->host_barman(L, 2); }  // argument 1 is the table itself
int l_get_var(lua_State* L) { return self(L)->host_get_var(L); }
int l_set_var(lua_State* L) {
  self(L)->host_set_var(L);
  return 0;
}
int l_wait_until_price(lua_State* L) { return self(L)->host_wait_until_price(L); }

void set_closure(lua_State* L, LuaEngine* engine, const char* name, lua_CFunction fn) {
  lua_pushlightuserdata(L, engine);
  lua_pushcclosure(L, fn, 1);
  lua_setglobal(L, name);
}

// Strips a trailing USDT or BUSD only from symbols longer than four characters: "BTCUSDT" gives
// "BTC", while "USDT" and "ETHBTC" stay unchanged.
std::string barman_asset(const std::string& symbol) {
  if (symbol.size() > 4) {
    const std::string tail = symbol.substr(symbol.size() - 4);
    if (tail == "USDT" || tail == "BUSD") return symbol.substr(0, symbol.size() - 4);
  }
  return symbol;
}

}  // namespace

void register_lua_host_functions(lua_State* L, LuaEngine* engine) {
  set_closure(L, engine, "order", l_order);
  set_closure(L, engine, "log", l_log);
  set_closure(L, engine, "wait", l_wait);
  set_closure(L, engine, "set_level", l_set_level);
  set_closure(L, engine, "set_base", l_set_base);
  set_closure(L, engine, "is_valid", l_is_valid);
  set_closure(L, engine, "cmd", l_cmd);
  set_closure(L, engine, "prism_score", l_prism_field<LuaEngine::PrismField::Score>);
  set_closure(L, engine, "prism_direction", l_prism_field<LuaEngine::PrismField::Direction>);
  set_closure(L, engine, "prism_quality", l_prism_field<LuaEngine::PrismField::Quality>);
  set_closure(L, engine, "prism_atr", l_prism_field<LuaEngine::PrismField::Atr>);
  set_closure(L, engine, "prism_regime", l_prism_field<LuaEngine::PrismField::Regime>);
  set_closure(L, engine, "prism_entry_price", l_prism_field<LuaEngine::PrismField::EntryPrice>);
  set_closure(L, engine, "prism_sl", l_prism_field<LuaEngine::PrismField::StopLoss>);
  set_closure(L, engine, "prism_price", l_prism_price);
  set_closure(L, engine, "prism", l_prism);
  // barman is an empty table whose metatable's __call is the engine closure, so barman(direction,
  // timeframe, count) reaches l_barman_call with the table as argument 1.
  lua_newtable(L);
  lua_newtable(L);
  lua_pushlightuserdata(L, engine);
  lua_pushcclosure(L, l_barman_call, 1);
  lua_setfield(L, -2, "__call");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "barman");
  set_closure(L, engine, "get_var", l_get_var);
  set_closure(L, engine, "set_var", l_set_var);
  set_closure(L, engine, "wait_until_price", l_wait_until_price);
}

void LuaEngine::host_order(lua_State* L) {
  // Every argument check (which may end the run) comes before any C++ object is made.
  size_t side_length = 0;
  const char* side_arg = luaL_checklstring(L, 1, &side_length);
  double amount = check_finite(L, 2);
  // An absent or nil price means 0, a market order; a given price must be finite.
  const double price = lua_isnoneornil(L, 3) ? 0.0 : check_finite(L, 3);
  // A truthy fourth argument means the amount is given in order-budget units and is converted
  // below.
  const bool use_order_budget = lua_toboolean(L, 4);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // base and level come from the strategy's globals and travel in the request as NaN when the
  // global is not a number.
  const double base = env_number_or(L, "base", nan);
  const double level = env_number_or(L, "level", nan);
  const double global_price = env_number_or(L, "price", 0.0);
  const std::string side(utf8_prefix(std::string_view(side_arg, side_length), 16));
  // A market order (price 0) is valued at the tick's price for the budget.
  const double value_price = price > 0 ? price : market_price;

  if (use_order_budget) {
    // ob_unit 0 reads the amount as a percent of the strategy budget: 10 with a budget of 500
    // gives 50.
    if (ob_unit == 0) amount = amount / 100.0 * strat_budget;
    // ob_type 0 turns a quote value into an asset amount floored to six decimals: 50 at price 3
    // gives 16.666666. With no usable price the amount stays unconverted.
    if (ob_type == 0 && value_price > 0) amount = std::floor(amount / value_price * 1000000.0) / 1000000.0;
  }
  // The negated comparison also catches a NaN amount. The line is its own skip key, so the same
  // invalid order logs once.
  if (!(amount > 0) || price < 0 || !std::isfinite(amount)) {
    char line[160];
    std::snprintf(line, sizeof(line), "[SIGNAL SKIP] Invalid order! Amount: %s, Price: %s", format_amount(amount),
                  format_price(price));
    log_skip(line, line);
    return;
  }
  double requirement = 0.0;
  // Only BUY orders are checked and charged, and only with an active budget and a remaining
  // pointer.
  const bool budgeted = budget_active && remaining && side == "BUY";
  if (budgeted) {
    // sb_type 1 counts the budget in asset, otherwise in quote: 16.666666 at price 3 needs
    // 49.999998.
    requirement = sb_type == 1 ? amount : amount * value_price;
    // The 1e-9 slack lets an order that spends exactly the remaining budget pass despite rounding.
    if (requirement > *remaining + 1e-9) {
      char line[200];
      std::snprintf(line, sizeof(line), "[SIGNAL SKIP] Insufficient Budget! Req: %.6f, Avail: %.6f %s", requirement,
                    *remaining, sb_type == 1 ? "ASSET" : "USDT");
      log_skip(line, line);
      return;
    }
  }
  // Null outside an order context, which makes parent_order_id 0.
  OrderContext* ctx = current_context();
  OrderRequest request;
  request.symbol = symbol;
  request.side = side;
  request.amount = amount;
  request.price = price;
  request.strategy_name = strategy_name;
  request.strategy_id = strategy_id;
  request.parent_order_id = ctx ? ctx->order_id : 0;
  request.base = base;
  request.level = level;

  // Budgets move only for an order the client took. A refusal is said once per reason: the
  // handler has marked its trigger handled, so it does not come back every tick.
  const OrderOutcome outcome = on_order ? on_order(request) : OrderOutcome{false, "No order handler."};
  if (!outcome.placed) {
    std::string line = "[SIGNAL SKIP] Order not placed: " + side + " " + format_amount(amount) + " | " +
                       format_price(price);
    if (!outcome.reason.empty()) line += " | " + outcome.reason;
    // The reason is the skip key when there is one, so refusals for the same reason log once even
    // if amounts differ; the line is cut by utf8_prefix to 255.
    log_skip(outcome.reason.empty() ? line : outcome.reason, std::string(utf8_prefix(line, 255)));
    return;
  }
  // A placed order clears the last skip, so a later identical skip is logged again.
  last_skip.erase(strategy_name);
  if (budgeted) *remaining -= requirement;

  std::string text = std::string(kArrow) + " open order " + side + " [new] | " + format_amount(amount) + " | " +
                     format_price(price);
  if (side == "SELL" && ctx) {
    // A market SELL uses the script's price global. Example: selling 2 at 12 against a context of
    // 2 at 10 appends "(+4.00 USDT)".
    const double result_price = price > 0 ? price : global_price;
    if (result_price > 0 && ctx->price > 0) {
      char suffix[64];
      std::snprintf(suffix, sizeof(suffix), " (%+.2f USDT)", amount * result_price - ctx->price * ctx->amount);
      text += suffix;
    }
  }
  log(std::string(utf8_prefix(text, 255)));
}

void LuaEngine::host_set_base(lua_State* L) {
  const double v = check_finite(L, 1);
  OrderContext* ctx = current_context();
  if (!ctx) return;
  // The base can be set only while unset: near 0 for a BUY context and near kUnsetSellLevel for a
  // SELL one. Later calls are ignored without a message.
  const bool unset = ctx->side == "BUY" ? std::fabs(ctx->base) < 1e-8 : std::fabs(ctx->base - kUnsetSellLevel) < 1e-8;
  if (!unset) return;
  ctx->base = v;
  // Mirrored into the base global so a later order in the same run carries the new base.
  lua_pushnumber(L, v);
  set_env_field(L, "base");
  char line[160];
  std::snprintf(line, sizeof(line), "%s ORDER [%lld] set BASE %s", kArrow, static_cast<long long>(ctx->order_id),
                format_price(v));
  log(line);
}

void LuaEngine::host_set_level(lua_State* L) {
  const double v = check_finite(L, 1);
  OrderContext* ctx = current_context();
  // An unchanged level (within 1e-8) is ignored, so a script calling this every tick logs nothing.
  if (!ctx || std::fabs(ctx->level - v) <= 1e-8) return;
  const double old = ctx->level;
  ctx->level = v;
  lua_pushnumber(L, v);
  set_env_field(L, "level");
  char line[200];
  std::snprintf(line, sizeof(line), "%s ORDER [%lld] set LEVEL %s %s %s", kArrow,
                static_cast<long long>(ctx->order_id), format_price(old), kArrow, format_price(v));
  log(line);
}

int LuaEngine::host_get_var(lua_State* L) {
  const std::string name = check_var_name(L, 1);
  double value = 0.0;
  bool found = false;
  // Inside an order context an order variable shadows a strategy variable of the same name; a name
  // found nowhere reads as 0.
  if (const OrderContext* ctx = current_context()) {
    if (auto s = order_vars.find(strategy_name); s != order_vars.end())
      if (auto o = s->second.find(ctx->order_id); o != s->second.end())
        if (auto v = o->second.find(name); v != o->second.end()) {
          value = v->second;
          found = true;
        }
  }
  if (!found)
    if (auto s = strategy_vars.find(strategy_name); s != strategy_vars.end())
      if (auto v = s->second.find(name); v != s->second.end()) value = v->second;
  lua_pushnumber(L, value);
  return 1;
}

void LuaEngine::host_set_var(lua_State* L) {
  // The value is checked before the name, and both before any map is touched.
  const double value = check_finite(L, 2);
  bool refused = false;
  {
    const std::string name = check_var_name(L, 1);
    const OrderContext* ctx = current_context();
    auto& vars = ctx ? order_vars[strategy_name][ctx->order_id] : strategy_vars[strategy_name];
    // Overwriting an existing name never counts against the limit.
    if (auto it = vars.find(name); it != vars.end()) {
      it->second = value;
    } else if (size_t& count = variable_count[strategy_name]; count < kMaxVariables) {
      vars.emplace(name, value);
      ++count;
    } else {
      refused = true;
    }
  }
  // Raised once no C++ object is left on this frame.
  if (refused) luaL_error(L, "more than %d variables in one strategy", static_cast<int>(kMaxVariables));
}

void LuaEngine::host_cmd(lua_State* L) {
  // Both are checked before copying; luaL_checkstring also accepts numbers and turns them into
  // strings on the stack.
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  const std::string action = lua_tostring(L, 1);
  const std::string target = lua_tostring(L, 2);
  if (on_cmd) on_cmd(action, target);
}

int LuaEngine::host_prism_query(lua_State* L, PrismField field) {
  std::string sym;
  // A missing, non-string or empty first argument falls back to the symbol global of the
  // environment, and then to an empty symbol.
  if (lua_type(L, 1) == LUA_TSTRING && lua_rawlen(L, 1) > 0) {
    sym = lua_tostring(L, 1);
  } else {
    if (get_env_field(L, "symbol") == LUA_TSTRING) sym = lua_tostring(L, -1);
    lua_pop(L, 1);
  }
  // Without a source the default view answers score 0, "NONE", false, "TRENDING" and zero prices.
  // Score and regime are passed on even when there is no signal.
  const PrismSignalView s = signals.prism ? signals.prism(sym) : PrismSignalView{};
  switch (field) {
    case PrismField::Score: lua_pushnumber(L, s.score); break;
    case PrismField::Direction:
      lua_pushstring(L, !s.has_signal ? "NONE" : s.direction == 1 ? "LONG" : s.direction == -1 ? "SHORT" : "NONE");
      break;
    case PrismField::Quality: lua_pushboolean(L, s.has_signal && s.passed); break;
    case PrismField::Atr: lua_pushnumber(L, s.has_signal ? s.atr : 0.0); break;
    case PrismField::Regime: lua_pushstring(L, s.ranging ? "RANGING" : "TRENDING"); break;
    case PrismField::EntryPrice: lua_pushnumber(L, s.has_signal ? s.entry : 0.0); break;
    case PrismField::StopLoss: lua_pushnumber(L, s.has_signal ? s.stop : 0.0); break;
  }
  return 1;
}

int LuaEngine::host_prism_price(lua_State* L) {
  // Uses the context symbol set for the run and takes no argument.
  const PrismSignalView s = signals.prism ? signals.prism(symbol) : PrismSignalView{};
  lua_pushnumber(L, s.has_signal ? s.entry : 0.0);
  return 1;
}

int LuaEngine::host_prism(lua_State* L) {
  const std::string direction = luaL_checkstring(L, 1);
  const PrismSignalView s = signals.prism ? signals.prism(symbol) : PrismSignalView{};
  bool result = false;
  // A signal matches once: its time must be newer than last_signal_time, which is then advanced,
  // so repeat calls on the same signal give false. Any direction other than 1 compares as "SHORT".
  if (s.has_signal && s.passed && (s.direction == 1 ? "LONG" : "SHORT") == direction &&
      (!last_signal_time || s.time > *last_signal_time)) {
    if (last_signal_time) *last_signal_time = s.time;
    result = true;
  }
  lua_pushboolean(L, result);
  return 1;
}

int LuaEngine::host_barman(lua_State* L, int first) {
  luaL_checkstring(L, first);
  luaL_checkstring(L, first + 1);
  // Checked in every mode, but used only for a named timeframe; "ANY" tries its own counts.
  const auto count = static_cast<int32_t>(luaL_checkinteger(L, first + 2));
  const std::string direction_arg = lua_tostring(L, first);
  const std::string timeframe = lua_tostring(L, first + 1);
  // Anything other than "LONG", lowercase "long" included, asks for direction -1.
  const int direction = direction_arg == "LONG" ? 1 : -1;
  BarmanConfirm best;
  int best_minutes = 0;
  const bool any = timeframe == "ANY";
  if (signals.barman_check) {
    if (any) {
      // For each timeframe the counts from 10 down to 1 are tried, and the first confirmed
      // (largest count) is kept; across timeframes the latest time wins, and on equal times the
      // earlier timeframe stays.
      for (int16_t minutes : kTimeframeMinutes) {
        for (int c = 10; c >= 1; --c) {
          BarmanConfirm hit = signals.barman_check(symbol, minutes, direction, c);
          if (!hit.confirmed) continue;
          if (!best.confirmed || hit.time > best.time) {
            best = hit;
            best_minutes = minutes;
          }
          break;
        }
      }
    } else {
      best_minutes = timeframe_minutes(timeframe);
      best = signals.barman_check(symbol, best_minutes, direction, count);
    }
  }
  // MOVE and VOLATILITY are written into the environment's barman table, nil when nothing
  // confirmed. The pop below removes whatever lua_getfield pushed.
  if (get_env_field(L, "barman") == LUA_TTABLE) {
    if (best.confirmed) lua_pushnumber(L, best.move);
    else lua_pushnil(L);
    lua_setfield(L, -2, "MOVE");
    if (best.confirmed) lua_pushnumber(L, best.volatility);
    else lua_pushnil(L);
    lua_setfield(L, -2, "VOLATILITY");
  }
  lua_pop(L, 1);
  bool result = false;
  if (best.confirmed) {
    // Without last_signal_time every confirmation returns true and logs nothing.
    if (!last_signal_time) {
      result = true;
    } else if (best.time > *last_signal_time) {
      result = true;
      *last_signal_time = best.time;
      char suffix[96];
      std::snprintf(suffix, sizeof(suffix), " M: %.1f%% | V: %.1f%%", best.move, best.volatility);
      const std::string asset = barman_asset(symbol);
      std::string line;
      if (any) {
        line = "[BARMAN] " + asset + " ANY (" + timeframe_label(static_cast<int16_t>(best_minutes)) + ") " +
               direction_arg + suffix;
      } else {
        const std::string ring = signals.barman_ring ? signals.barman_ring(symbol, best_minutes) : "";
        line = "[BARMAN] " + asset + " " + timeframe + " " + direction_arg + " " + std::to_string(count) + " " + ring +
               suffix;
      }
      log(line);
    }
  }
  lua_pushboolean(L, result);
  return 1;
}

// wait_until_price(target): a PRICE WAIT block. The first time a run reaches the call (per
// order context and script line) the target is remembered together with the side the price
// is on; from then on, on every tick, the run ends quietly at this point until the tick's
// price has reached the remembered target (risen to it when it started below, fallen to it
// when it started above). Then the wait is cleared and the run goes on past it; the next run
// that reaches the call starts a new wait. It never blocks the tick and never raises an error.
int LuaEngine::host_wait_until_price(lua_State* L) {
  const double target = check_finite(L, 1);
  lua_Debug ar{};
  int line = 0;
  // The calling script line at stack level 1; 0 when it is not available.
  if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "l", &ar)) line = ar.currentline;
  const OrderContext* ctx = current_context();
  // Keyed by order id (0 outside an order) and line, so waits on different lines or orders run
  // independently.
  const std::pair<int64_t, int> key{ctx ? ctx->order_id : 0, line};
  auto& waits = price_waits[strategy_name];
  auto it = waits.find(key);
  if (it == waits.end()) {
    // A price exactly at the target stores no wait and passes. At 95 with target 100 the wait
    // rises: a tick at 99 stops the run, and a tick at 100 erases the wait and goes on.
    const int direction = market_price < target ? 1 : market_price > target ? -1 : 0;
    if (direction == 0) return 0;
    it = waits.emplace(key, PriceWait{target, direction}).first;
  }
  const PriceWait& wait = it->second;
  const bool reached = wait.direction > 0 ? market_price >= wait.target : market_price <= wait.target;
  if (reached) {
    waits.erase(it);
    return 0;
  }
  lua_pushlightuserdata(L, &lua_quiet_stop_marker);
  // lua_error never returns; the light userdata marks the stop as quiet, not a failure.
  return lua_error(L);
}
