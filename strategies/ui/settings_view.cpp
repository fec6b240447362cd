/*
 * Draws the settings section of a strategy panel: side, asset, name, the strategy and order
 * budgets, the start and stop times, and the variables, all disabled while the strategy is locked
 * or running. Most inputs save the workspace on every change. The title and the variable names are
 * different: they are edited in separate text and committed only once their input is no longer
 * active. Variable name edits go through one shared VariableNameEdit, which
 * finish_variable_name_edit commits and clears.
 */
#include "shell/app_state.h"
#include "shell/ui/confirm_dialog.h"
#include "shell/ui/ui_kit.h"
#include "strategies/block_checks.h"
#include "strategies/node_chain_editor.h"
#include "strategies/operand_lists.h"
#include "strategies/text_cut.h"
#include "strategies/ui/editor_views.h"
#include "strategies/variable_edits.h"
#include "strategies/workspace_edits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

constexpr ImVec4 kPurple{0.686f, 0.447f, 0.922f, 1.0f};
// Passed as plain_colour for the asset combo.
constexpr float kOrange[3] = {0.91f, 0.63f, 0.13f};

// Every row puts its first input at x 120*s, so the inputs line up in one column.
void row_label(const char* text, float scale) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  ImGui::SameLine(120 * scale);
}

// Six decimals with the trailing zeros and then a trailing dot removed; e.g. 12.500000 gives
// "12.5" and 3.000000 gives "3".
std::string remaining_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  std::string t = buf;
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

void outline_if(bool red, float scale) {
  if (red) outline_red(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), scale);
}

// Each keystroke is run through filter_time_text and saved. Once the input is inactive, any text
// that parse_hhmm rejects (returns a negative) is cleared and saved, so an unfinished time does
// not survive losing focus.
void time_row(PanelContext& ctx, const char* label, const char* id, char (&text)[16],
              const char* check_id, bool& active) {
  const float s = ctx.scale;
  row_label(label, s);
  ImGui::SetNextItemWidth(80 * s);
  if (ImGui::InputText(id, text, sizeof text)) {
    copy_text(text, filter_time_text(text));
    save_workspace(ctx.editor);
  }
  if (!ImGui::IsItemActive() && text[0] != '\0' && parse_hhmm(text) < 0) {
    text[0] = '\0';
    save_workspace(ctx.editor);
  }
  ImGui::SameLine();
  if (ImGui::Checkbox(check_id, &active)) save_workspace(ctx.editor);
}

void variables_row(PanelContext& ctx, AlgoWindow& w) {
  const float s = ctx.scale;
  row_label("VARIABLES", s);
  ImGui::PushStyleColor(ImGuiCol_Button, Palette::kFrame);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Palette::kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, Palette::kFrameHover);
  const float square = ImGui::GetFrameHeight();
  for (size_t i = 0; i < w.vars.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    if (i > 0) ImGui::SetCursorPosX(120 * s);
    AlgoVar& v = w.vars[i];
    ImGui::SetNextItemWidth(100 * s);
    ImGui::PushStyleColor(ImGuiCol_Text, kPurple);
    // The input edits a copy: the name in vars, which numbers the references, changes only
    // when the edit ends (an empty name typed on the way renumbers nothing).
    VariableNameEdit& edit = editor_view_state().variable_edit;
    // Only one name edit exists at a time across all strategies, and it is identified by the
    // strategy's instance id and the variable's index.
    const bool editing = edit.instance_id == w.instance_id && edit.index == i;
    const std::string stored(v.name, strnlen(v.name, sizeof v.name));
    char text[sizeof v.name];
    copy_text(text, editing ? edit.text : stored);
    if (ImGui::InputText("##var_name", text, sizeof text, ImGuiInputTextFlags_CharsNoBlank))
      copy_text(text, typed_variable_name(text, editing ? edit.before : stored));
    ImGui::PopStyleColor();
    if (ImGui::IsItemActive()) {
      if (!editing) {
        // Any other pending name edit, even one in another strategy, is committed before this one
        // starts.
        finish_variable_name_edit(ctx.editor);  // another name's edit ends first
        edit = VariableNameEdit{w.instance_id, i, stored};
      }
      edit.text = text;
      edit.drawn = true;
    } else if (editing) {
      // The input's last text: what was typed, or after Escape the name it started from,
      // which the input has put back; then nothing changes.
      edit.text = text;
      // The commit runs on the first frame after the input stops being active.
      finish_variable_name_edit(ctx.editor);
    }
    outline_if(variable_name_invalid(w, i), s);
    ImGui::SameLine();
    if (v.has_value) {
      ImGui::SetNextItemWidth(80 * s);
      if (ImGui::InputText("##var_val", v.value_text, sizeof v.value_text, ImGuiInputTextFlags_CharsDecimal)) {
        char* end = nullptr;
        const double parsed = std::strtod(v.value_text, &end);
        // The value is parsed on each change; text strtod cannot read, such as ".", or a
        // non-finite result stores 0.0, while the text keeps what was typed.
        v.value = (end == v.value_text || !std::isfinite(parsed)) ? 0.0 : parsed;
        save_workspace(ctx.editor);
      }
    } else {
      ImGui::PushStyleColor(ImGuiCol_Text, Palette::kDimText);
      // A variable without a value shows "=", which turns the value field on.
      if (ImGui::Button("=", ImVec2(square, square))) {
        v.has_value = true;
        save_workspace(ctx.editor);
      }
      ImGui::PopStyleColor();
    }
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.93f, 0.30f, 0.37f, 0.15f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.93f, 0.30f, 0.37f, 0.40f));
    // The delete button has no label; its cross is drawn over it as two lines inset by 6*s.
    const bool del = ImGui::Button("##del_var", ImVec2(square, square));
    ImGui::PopStyleColor(2);
    {
      const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      const float in = 6 * s;
      const ImU32 c = ImGui::GetColorU32(Palette::kDimText);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddLine(ImVec2(a.x + in, a.y + in), ImVec2(b.x - in, b.y - in), c, 1.5f * s);
      dl->AddLine(ImVec2(b.x - in, a.y + in), ImVec2(a.x + in, b.y - in), c, 1.5f * s);
    }
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (del) {
      NodeChainEditor& editor = ctx.editor;
      const int64_t id = w.instance_id;
      ConfirmRequest request;
      request.title = "DELETE VARIABLE?";
      request.confirm_label = "DELETE";
      // This runs later from the dialog, so it holds the instance id rather than a reference to
      // the window. It takes worker_mutex itself and looks the strategy up again, doing nothing if
      // that strategy is gone.
      request.on_confirm = [&editor, id, i] {
        std::lock_guard lock(editor.worker_mutex);
        const long at = find_strategy(editor.strategies, id);
        if (at < 0) return;
        if (erase_variable_at(editor.strategies[static_cast<size_t>(at)], i)) editor.save_current();
      };
      ConfirmDialog::instance().open(request);
    }
    ImGui::PopID();
  }
  // With no variables, "+" stays on the label's line.
  if (!w.vars.empty()) ImGui::SetCursorPosX(120 * s);
  ImGui::PushStyleColor(ImGuiCol_Text, Palette::kDimText);
  if (ImGui::Button("+", ImVec2(square, square))) {
    w.vars.push_back(AlgoVar{});
    save_workspace(ctx.editor);
  }
  // Pops the three button colours pushed before the loop together with the dim text.
  ImGui::PopStyleColor(4);
}

}  // namespace

void render_settings_section(PanelContext& ctx, AlgoWindow& w) {
  const float s = ctx.scale;
  push_scrollbar_style(s);
  ImGui::BeginChild("##settings_inner_scroll", ImVec2(-1, -1));
  ImGui::SetCursorPos(ImVec2(10 * s, 10 * s));
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 8 * s));
  push_frame_style(s, 4, 2.5f, 2, 4);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::BeginDisabled(w.locked || w.running);

  row_label("SIDE", s);
  {
    const float green[3] = {0.07f, 0.72f, 0.53f}, red[3] = {0.93f, 0.30f, 0.37f};
    // Any side other than 1 is shown as SELL, entry 0.
    int32_t side = w.side == 1 ? 1 : 0;
    const ComboEntryStyle style = [&](int i, const char* const*, int, bool, const float*) {
      const float* c = i == 1 ? green : red;
      return ComboEntry{i == 1 ? "BUY" : "SELL", ImVec4(c[0], c[1], c[2], 1)};
    };
    const char* items[] = {"SELL", "BUY"};
    if (colored_combo(nullptr, s, "##settings_side", &side, items, 2, 128 * s, kComboWide, nullptr, style)) {
      w.side = side;
      save_workspace(ctx.editor);
    }
  }

  row_label("ASSET", s);
  // With an empty watchlist no combo is drawn, and NewLine keeps the rows aligned.
  if (!ctx.state.watchlist.empty()) {
    std::vector<std::string> symbols = ctx.state.watchlist;
    // The current ticker is appended when it is missing, so the search below finds it; e.g. three
    // watchlist symbols without it put it at index 3.
    if (std::find(symbols.begin(), symbols.end(), w.ticker) == symbols.end()) symbols.push_back(w.ticker);
    std::vector<std::string> shown;
    for (const std::string& sym : symbols) shown.push_back(asset_of(sym));
    int32_t current = static_cast<int32_t>(std::find(symbols.begin(), symbols.end(), w.ticker) - symbols.begin());
    if (operand_combo(s, "##settings_ticker", &current, shown, 128 * s, false, false, kOrange)) {
      w.ticker = symbols[static_cast<size_t>(current)];
      save_workspace(ctx.editor);
    }
  } else {
    ImGui::NewLine();
  }

  row_label("NAME", s);
  {
    // Forces a terminating NUL before the input reads the buffer.
    w.name_buffer[sizeof w.name_buffer - 1] = '\0';
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8 * s, 2.5f * s));
    ImGui::SetNextItemWidth(258 * s);
    ImGui::InputText("##settings_name", w.name_buffer, sizeof w.name_buffer);
    ImGui::PopStyleVar();
    // The title, its log and its orders follow the text once the edit is committed, so a name
    // typed through another strategy's title never takes that strategy's log or orders.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
      const long index = find_strategy(ctx.editor.strategies, w.instance_id);
      if (index >= 0 && commit_title(ctx.editor.strategies, static_cast<size_t>(index), w.name_buffer,
                                     ctx.editor.owner, ctx.feed.rename_orders))
        rebuild_and_save(ctx.editor, w);
    }
    // Whenever the input is idle and differs from the title, the buffer is reset to the title, so
    // text that did not become the title is dropped.
    if (!ImGui::IsItemActive() && w.title != w.name_buffer) copy_text(w.name_buffer, w.title);
    outline_if(w.title.empty() || title_taken_by_other(w, ctx.editor.strategies), s);
  }

  auto ticker_combo = [&](const char* id, int32_t& value) {
    if (operand_combo(s, id, &value, OperandLists::kBudgetTicker, 88 * s, false, false)) save_workspace(ctx.editor);
  };
  row_label("STRAT BUDGET", s);
  ticker_combo("##strat_budget_ticker", w.sb_t);
  if (finite_number_input("##strat_budget_val", &w.sb_v, 128 * s)) {
    // A new budget value resets sb_r to it, and so does switching the budget on; switching it off
    // leaves sb_r as it is.
    w.sb_r = w.sb_v;
    save_workspace(ctx.editor);
  }
  ImGui::SameLine();
  if (ImGui::Checkbox("##strat_budget_active", &w.sb_a)) {
    if (w.sb_a) w.sb_r = w.sb_v;
    save_workspace(ctx.editor);
  }
  if (w.sb_a) {
    ImGui::SameLine();
    ImGui::TextColored(Palette::kDimText, "| Remaining:");
    ImGui::SameLine();
    ImGui::TextColored(Palette::kGreen, "%s", remaining_text(w.sb_r).c_str());
  }

  row_label("ORDER BUDGET", s);
  ticker_combo("##order_budget_ticker", w.ob_t);
  if (finite_number_input("##order_budget_val", &w.ob_v, 128 * s)) save_workspace(ctx.editor);
  ImGui::SameLine();
  // While the strategy budget is off, ob_u is forced to 1, saved only when it differed, and its
  // combo is disabled.
  if (!w.sb_a && w.ob_u != 1) {
    w.ob_u = 1;
    save_workspace(ctx.editor);
  }
  ImGui::BeginDisabled(!w.sb_a);
  if (operand_combo(s, "##order_budget_unit", &w.ob_u, OperandLists::kUnit, 68 * s, false, false))
    save_workspace(ctx.editor);
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Checkbox("##order_budget_active", &w.ob_a)) save_workspace(ctx.editor);

  time_row(ctx, "START AT", "##start_at", w.start_at, "##start_at_active", w.start_at_active);
  time_row(ctx, "STOP AT", "##stop_at", w.stop_at, "##stop_at_active", w.stop_at_active);
  variables_row(ctx, w);

  // The pops run in the reverse order of the pushes above.
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  pop_frame_style();
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::EndChild();
  pop_scrollbar_style();
}

void finish_variable_name_edit(NodeChainEditor& editor) {
  // The shared edit is cleared before the commit, so a repeated call finds instance id 0 and
  // returns. An edit whose strategy no longer exists is dropped, and a save happens only when
  // commit_variable_name reports a change.
  const VariableNameEdit edit = std::exchange(editor_view_state().variable_edit, VariableNameEdit{});
  if (edit.instance_id == 0) return;
  const long at = find_strategy(editor.strategies, edit.instance_id);
  if (at >= 0 && commit_variable_name(editor.strategies[static_cast<size_t>(at)], edit.index, edit.before, edit.text))
    editor.save_current();
}

// The outline follows the current frame rounding and is 1*scale thick.
void outline_red(ImVec2 min, ImVec2 max, float scale) {
  ImGui::GetWindowDrawList()->AddRect(min, max, ImGui::GetColorU32(Palette::kRed), ImGui::GetStyle().FrameRounding, 0,
                                      1.0f * scale);
}
