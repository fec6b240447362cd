#pragma once
// The parts of a strategy panel, drawn by the Strategies page in one frame under the editor's
// worker_mutex. Page-wide state that is not part of a strategy record lives in EditorViewState.
#include "strategies/algo_window.h"
#include "strategies/block_tree.h"
#include "strategies/ui/strategies_page.h"

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

class NodeChainEditor;

// A block deletion confirmed in one strategy: carried out by that strategy's next canvas frame.
struct PendingDelete {
  int64_t instance_id = 0;
  BlockPath path;
};

// A variable name being typed. The variable keeps its stored name, and so the operand lists their
// items, until the edit ends; then the name is committed and every reference follows its variable.
struct VariableNameEdit {
  int64_t instance_id = 0;  // the strategy; 0 while no name is being edited
  size_t index = 0;         // the variable's position in vars
  std::string before;       // its name when the edit began
  std::string text;         // what is typed so far
  bool drawn = false;       // its input was drawn in the current frame
};

struct EditorViewState {
  PendingDelete pending_delete;
  std::string last_owner;         // a new owner reselects the saved tab once
  bool restore_selection = false;
  VariableNameEdit variable_edit;
};
EditorViewState& editor_view_state();

// Everything a part needs while it draws.
struct PanelContext {
  NodeChainEditor& editor;
  const StrategiesFeed& feed;
  AppState& state;
  float scale = 1.0f;
};

void render_panel(PanelContext& ctx, AlgoWindow& window, ImVec2 size);
void render_toolbar(PanelContext& ctx, AlgoWindow& window);
void render_action_bar(PanelContext& ctx, AlgoWindow& window);
void render_settings_section(PanelContext& ctx, AlgoWindow& window);
// True when anything of the chain changed.
bool render_canvas(PanelContext& ctx, AlgoWindow& window);
void render_script_part(AlgoWindow& window, float height, float scale);
void render_run_log(PanelContext& ctx, AlgoWindow& window, float height);

// One block row (with an IF's children); returns its height in pixels.
float render_block(PanelContext& ctx, AlgoBlock& block, ImDrawList* draw_list, ImVec2 origin, float y, float width,
                   int depth, bool& changed, bool locked, AlgoWindow& window, const BlockPath& path, bool in_prism,
                   bool in_barman);

// A combo over `items` drawn through operand_item_style.
bool operand_combo(float scale, const char* id, int32_t* value, const std::vector<std::string>& items, float width,
                   bool invalid, bool colored, const float* plain_colour = nullptr);
// A combo over user texts (titles, names): entries get their own ids and are drawn as plain
// text, so "##" in a text neither cuts it nor collides. Returns the picked index or -1.
int user_text_combo(float scale, const char* id, const std::string& preview, const std::vector<std::string>& items,
                    int selected, float width, const ImVec4& preview_colour);
// A number input that refuses non-finite values (the value keeps its last finite value).
bool finite_number_input(const char* id, double* value, float width);

// A red outline around [min, max]: an invalid name, or an operand that names nothing.
void outline_red(ImVec2 min, ImVec2 max, float scale);

// An icon button: the icon inset by 4 over a plain button; a plain labelled button without icon.
bool icon_button(const char* id, uint32_t texture, ImVec2 size, const ImVec4& tint);
void tooltip(const char* text, float scale);
// An order's local time "%H:%M:%S", with its date "%d.%m.%Y" as the hover tooltip.
void time_cell(int64_t ms, float scale);

// Saves the editor's workspace (the caller holds the mutex).
void save_workspace(NodeChainEditor& editor);
// Rebuilds the script of `window` and saves.
void rebuild_and_save(NodeChainEditor& editor, AlgoWindow& window);
