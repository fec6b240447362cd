#pragma once
// Each strategy runs in its own environment table: its globals live there and nowhere else.
// Names it does not define fall back to one shared table of the host functions and the allowed
// libraries, which no script can change (library tables are read-only views), so one strategy
// can't replace `order`, `get_var` or `math.floor` for another. All functions here run inside
// protected calls (they allocate).
struct lua_State;

// Builds the shared table from the global table, once the libraries and host functions are in
// it, and keeps it with the metatables of environments and `barman` tables in the registry.
void build_sandbox(lua_State* L);

// Pushes a new environment: empty but for `_G` (itself) and its own callable `barman` table.
void push_new_environment(lua_State* L);

// The environment of the run in progress: set (the value at idx, or nil) and pushed (the global
// table when no strategy runs).
void set_running_environment(lua_State* L, int idx);
void push_running_environment(lua_State* L);
