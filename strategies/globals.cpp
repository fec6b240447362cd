// The process-wide Lua engine and strategy editor, in one file so the engine is built first.
#include "strategies/lua_engine.h"
#include "strategies/node_chain_editor.h"

LuaEngine lua_engine;
NodeChainEditor node_chain_editor(lua_engine);
