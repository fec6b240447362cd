#include "strategies/lua_sandbox.h"

#include <lua.hpp>

#include <cstring>

namespace {

// Registry keys: addresses of these objects.
char shared_key;
char env_meta_key;
char barman_meta_key;
char running_env_key;

int refuse_write(lua_State* L) { return luaL_error(L, "shared library tables are read-only"); }

int view_next(lua_State* L) {
  lua_settop(L, 2);
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

// pairs() over a read-only view walks the library it shows.
int view_pairs(lua_State* L) {
  lua_pushcfunction(L, view_next);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushnil(L);
  return 3;
}

// Replaces the table on top of the stack with an empty view that reads through to it.
void make_read_only_view(lua_State* L) {
  const int real = lua_gettop(L);
  lua_newtable(L);                   // the view
  lua_createtable(L, 0, 4);          // its metatable
  lua_pushvalue(L, real);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, refuse_write);
  lua_setfield(L, -2, "__newindex");
  lua_pushvalue(L, real);
  lua_pushcclosure(L, view_pairs, 1);
  lua_setfield(L, -2, "__pairs");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_setmetatable(L, -2);
  lua_replace(L, real);
}

}  // namespace

void build_sandbox(lua_State* L) {
  const int top = lua_gettop(L);
  lua_pushglobaltable(L);
  const int globals = lua_gettop(L);
  lua_newtable(L);
  const int shared = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, globals)) {
    // Skip the global table itself and `barman`, which each environment has its own of.
    const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : nullptr;
    if (key && (std::strcmp(key, "_G") == 0 || std::strcmp(key, "barman") == 0)) {
      lua_pop(L, 1);
      continue;
    }
    if (lua_type(L, -1) == LUA_TTABLE) make_read_only_view(L);
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, shared);
  }
  lua_pushvalue(L, shared);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &shared_key);

  lua_createtable(L, 0, 2);
  lua_pushvalue(L, shared);
  lua_setfield(L, -2, "__index");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_rawsetp(L, LUA_REGISTRYINDEX, &env_meta_key);

  // The callable `barman` table's metatable, from the one the host functions registered.
  if (lua_getfield(L, globals, "barman") == LUA_TTABLE && lua_getmetatable(L, -1)) {
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &barman_meta_key);
  }
  lua_settop(L, top);
}

void push_new_environment(lua_State* L) {
  lua_createtable(L, 0, 16);
  const int env = lua_gettop(L);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &env_meta_key);
  lua_setmetatable(L, env);
  lua_pushvalue(L, env);
  lua_setfield(L, env, "_G");
  lua_createtable(L, 0, 2);
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &barman_meta_key) == LUA_TTABLE) lua_setmetatable(L, -2);
  else lua_pop(L, 1);
  lua_setfield(L, env, "barman");
}

void set_running_environment(lua_State* L, int idx) {
  lua_pushvalue(L, idx);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &running_env_key);
}

void push_running_environment(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &running_env_key) == LUA_TTABLE) return;
  lua_pop(L, 1);
  lua_pushglobaltable(L);
}
