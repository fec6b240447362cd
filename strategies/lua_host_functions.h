#pragma once
// The functions a strategy script can call, registered into the engine's state.
struct lua_State;
class LuaEngine;

void register_lua_host_functions(lua_State* L, LuaEngine* engine);

// The error object wait_until_price raises to end a run quietly.
extern char lua_quiet_stop_marker;
