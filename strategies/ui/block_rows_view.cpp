/*
 * Draws one logic block of a strategy's chain as rows of controls, and reports any edit through a
 * shared `changed` flag. render_block draws the coloured drag handle and the kind name, then hands
 * off by block type to a row writer. That writer lays out its combos and inputs left to right with
 * SameLine. For an IF block, render_block then recurses into the children one indent deeper,
 * passing down in_prism and in_barman so the children's item lists can differ. Edits are made in
 * place on the AlgoBlock. The delete button only records a pending delete through the confirm
 * dialog, and render_canvas performs it on a later frame.
 */
#include "shell/ui/confirm_dialog.h"
#include "shell/ui/ui_kit.h"
#include "strategies/node_chain_editor.h"
#include "strategies/operand_lists.h"
#include "strategies/ui/editor_views.h"
#include "strategies/workspace_edits.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace G = BlockGeometry;
namespace L = OperandLists;

// Defined in the canvas view. The payload it stores is this strategy's instance id followed by the
// block's path.
void set_move_payload(int64_t instance_id, const BlockPath& path);

namespace {

constexpr ImVec4 kLabelGrey{0.7f, 0.7f, 0.7f, 1.0f};
constexpr ImVec4 kNameGrey{200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1.0f};
// Preview colour for a VAR target stored as "--".
constexpr ImVec4 kDeleted{1.0f, 0.3f, 0.3f, 1.0f};

ImVec4 to_vec(const std::array<float, 4>& c) { return ImVec4(c[0], c[1], c[2], c[3]); }

// Shared by the row writers. `changed` refers to render_block's flag, so an edit in any row,
// including a child block's row, reaches render_canvas. `s` is the UI scale.
struct RowContext {
  PanelContext& ctx;
  AlgoWindow& w;
  bool& changed;
  float s;
};

// Cursor to the control position of a row whose top is `row_top`, starting at x.
void place(float x, float row_top, float s) { ImGui::SetCursorScreenPos(ImVec2(x, row_top + (2.5f + 2.0f) * s)); }

// Puts the combo on the previous control's line and ORs a pick into the shared flag. Callers pass
// an already scaled width (e.g. 128 * r.s), unlike number and small_button, which scale their own
// widths.
bool combo(RowContext& r, const char* id, int32_t& value, const std::vector<std::string>& items, float width,
           bool invalid = false, bool colored = false) {
  ImGui::SameLine();
  const bool picked = operand_combo(r.s, id, &value, items, width, invalid, colored);
  r.changed |= picked;
  return picked;
}

// Takes an unscaled width. A non-finite entry leaves the value unchanged and does not count as a
// change.
void number(RowContext& r, const char* id, double& value, float width) { r.changed |= finite_number_input(id, &value, width * r.s); }

// Button height is 0.85 of 23 pixels at scale. pad_x is the unscaled horizontal frame padding.
bool small_button(RowContext& r, const char* label, float width, float pad_x) {
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad_x * r.s, 2.5f * r.s));
  const bool clicked = ImGui::Button(label, ImVec2(width * r.s, 0.85f * 23 * r.s));
  ImGui::PopStyleVar();
  return clicked;
}

// "+/-" that switches a modifier on, or the operation, value and unit with "<" to switch it off.
void modifier(RowContext& r, bool& on, int32_t& op, double& value, int32_t& unit, const char* show_id,
              const char* hide_id, const char* op_id, const char* value_id, const char* unit_id) {
  // While the modifier is off, only the "+/-" button is shown. A click sets both `on` and the
  // shared flag in one assignment.
  if (!on) {
    if (small_button(r, show_id, 32, 2)) on = r.changed = true;
    return;
  }
  // Switching off only clears `on`, so the stored operation, value and unit come back when the
  // modifier is switched on again.
  combo(r, op_id, op, L::kModifierOp, 38 * r.s);
  number(r, value_id, value, 58);
  combo(r, unit_id, unit, L::kUnit, 68 * r.s);
  if (small_button(r, hide_id, 24, 4)) {
    on = false;
    r.changed = true;
  }
}

// A stored index past its list is reset to the first item.
void reset_past_end(int32_t& value, size_t count, bool& changed) {
  // Only the upper bound is checked. A negative index stays, and operand_combo shows it as "--"
  // with the invalid outline. Example: value 5 with a 4-item list becomes 0 and marks the block
  // changed.
  if (value >= static_cast<int32_t>(count)) {
    value = 0;
    changed = true;
  }
}

// True when `value` is the `strat` item while w.sb_a is false, or the `order` item while w.ob_a is
// false. Callers pass the item positions of their own list: 6/7 for the IF left list, 5/6 for the
// right and VAR lists.
bool budget_warn(int32_t value, int32_t strat, int32_t order, const AlgoWindow& w) {
  return (value == strat && !w.sb_a) || (value == order && !w.ob_a);
}

// The left operand decides the rest of the row. 4 shows only a direction, 5 shows a direction, a
// timeframe and a bar count, and any other value shows a comparison, a right operand and a value
// or modifier.
void if_row(RowContext& r, AlgoBlock& b, bool in_barman) {
  const AlgoWindow& w = r.w;
  combo(r, "##p1", b.p1, if_left_items(w, in_barman), 128 * r.s, budget_warn(b.p1, 6, 7, w), true);
  auto direction = [&](float width) {
    ImGui::SameLine();
    // The text colour and the combo's plain colour both follow p_dir: green for 0, red for any
    // other value.
    ImGui::PushStyleColor(ImGuiCol_Text, b.p_dir == 0 ? Palette::kGreen : Palette::kRed);
    const float green[3] = {0.07f, 0.72f, 0.53f}, red[3] = {0.93f, 0.30f, 0.37f};
    r.changed |= operand_combo(r.s, "##p_dir", &b.p_dir, L::kDirection, width * r.s, false, false,
                               b.p_dir == 0 ? green : red);
    ImGui::PopStyleColor();
  };
  if (b.p1 == 4) {
    direction(88);
    return;
  }
  if (b.p1 == 5) {
    direction(78);
    combo(r, "##b_tf", b.b_tf, L::kBarmanTimeframe, 78 * r.s);
    // Timeframe 6 hides the count input.
    if (b.b_tf != 6) {
      ImGui::SameLine();
      ImGui::SetNextItemWidth(45 * r.s);
      if (ImGui::InputInt("##b_cnt", &b.b_cnt, 0, 0)) {
        // The count is clamped to 1..10, so typing 0 gives 1 and typing 25 gives 10.
        b.b_cnt = std::clamp(b.b_cnt, 1, 10);
        r.changed = true;
      }
    }
    return;
  }
  combo(r, "##op", b.op, L::kCompare, 48 * r.s);
  combo(r, "##p2", b.p2, if_right_items(w, in_barman), 128 * r.s, budget_warn(b.p2, 5, 6, w), true);
  // Right operand 4 takes a literal number. It shares m_val with the modifier's value, so a typed
  // literal becomes the modifier value when the operand changes.
  if (b.p2 == 4) number(r, "##p2_val", b.m_val, 88);
  else modifier(r, b.mod, b.m_op, b.m_val, b.m_u, "+/-##mod_btn", "<##mod_hide", "##m_op", "##m_val", "##m_unit");
}

// Draws a grey caption vertically centred in the row that starts at `row_top`. It then puts the
// cursor 12 scaled pixels past the caption minus ItemSpacing.x. The empty Dummy makes the next
// SameLine continue from there, so the net gap is exactly 12 pixels.
void label(RowContext& r, float x, float row_top, const char* text) {
  ImGui::SetCursorScreenPos(ImVec2(x, row_top + (G::kRowHeight * r.s - ImGui::GetTextLineHeight()) * 0.5f));
  ImGui::TextColored(kLabelGrey, "%s", text);
  place(ImGui::GetItemRectMax().x + 12 * r.s - ImGui::GetStyle().ItemSpacing.x, row_top, r.s);
  ImGui::Dummy(ImVec2(0, 0));
}

void signal_rows(RowContext& r, AlgoBlock& b, float name_x, float top, bool in_prism, bool in_barman) {
  // A type outside 0..2 is reset to 0 before the combo and the branches below read it.
  if (b.s_t > 2 || b.s_t < 0) {
    b.s_t = 0;
    r.changed = true;
  }
  combo(r, "##sig_type", b.s_t, L::kSignalType, 168 * r.s);
  // The second and third rows lie one and two row heights below the block's top.
  const float row2 = top + G::kRowHeight * r.s, row3 = top + 2 * G::kRowHeight * r.s;
  // Types 0 and 1 set a price and an amount. The only other type, 2, sets a base and a level.
  if (b.s_t == 0 || b.s_t == 1) {
    const std::vector<std::string> prices = signal_price_items(r.w, in_prism, in_barman);
    // The price list depends on the enclosing IFs, so the stored index can exceed it. It is reset
    // before the combo reads it.
    reset_past_end(b.s_p_t, prices.size(), r.changed);
    label(r, name_x, row2, "SET PRICE");
    combo(r, "##sig_p_type", b.s_p_t, prices, 128 * r.s, false, true);
    modifier(r, b.s_p_m, b.s_p_o, b.s_p_v, b.s_p_u, "+/-##sig_p_btn", "<##sig_p_hide", "##sig_p_op", "##sig_p_val",
             "##sig_p_u");
    const std::vector<std::string> amounts = signal_amount_items(r.w);
    reset_past_end(b.s_a_t, amounts.size(), r.changed);
    label(r, name_x, row3, "SET AMOUNT");
    // Amount item 2 is outlined as invalid while ob_a is off.
    combo(r, "##sig_a_type", b.s_a_t, amounts, 128 * r.s, b.s_a_t == 2 && !r.w.ob_a, true);
    // Item 0 takes a modifier stored in s_a_v_m, and item 1 takes a plain number stored in s_a_v.
    // Other items need no further input.
    if (b.s_a_t == 0)
      modifier(r, b.s_a_m, b.s_a_o, b.s_a_v_m, b.s_a_u, "+/-##sig_a_btn", "<##sig_a_hide", "##sig_a_op",
               "##sig_a_val", "##sig_a_u");
    else if (b.s_a_t == 1)
      number(r, "##sig_amt_val_in", b.s_a_v, 88);
    return;
  }
  label(r, name_x, row2, "BASE");
  combo(r, "##lvl_base_src", b.lvl_b_s, L::kLevelBase, 128 * r.s, false, true);
  modifier(r, b.lvl_b_m, b.lvl_b_o, b.lvl_b_v, b.lvl_b_u, "+/-##lvl_base_btn", "<##lvl_b_hide", "##lvl_base_op",
           "##lvl_base_val", "##lvl_b_u");
  label(r, name_x, row3, "LEVEL");
  combo(r, "##lvl_src", b.lvl_s_s, L::kLevelSource, 128 * r.s, false, true);
  modifier(r, b.lvl_s_m, b.lvl_s_o, b.lvl_s_v, b.lvl_s_u, "+/-##lvl_btn", "<##lvl_s_hide", "##lvl_op", "##lvl_val",
           "##lvl_s_u");
}

// Mode 1 waits a number of milliseconds, never below 0. Any other mode waits on a price chosen
// from a list that depends on in_prism.
void wait_row(RowContext& r, AlgoBlock& b, bool in_prism) {
  combo(r, "##wait_mode", b.w_m, L::kWaitMode, 68 * r.s);
  if (b.w_m == 1) {
    ImGui::SameLine();
    ImGui::TextColored(kLabelGrey, "ms:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(70 * r.s);
    if (ImGui::InputInt("##wait_time", &b.w_t, 0, 0)) {
      b.w_t = std::max(0, b.w_t);
      r.changed = true;
    }
    return;
  }
  const std::vector<std::string> items = wait_price_items(r.w, in_prism);
  reset_past_end(b.w_p_s, items.size(), r.changed);
  combo(r, "##wait_p_src", b.w_p_s, items, 128 * r.s, false, true);
  // Source 0 takes a modifier stored in w_p_v_m, and source 1 takes a literal stored in w_p_v.
  if (b.w_p_s == 0)
    modifier(r, b.w_p_m, b.w_p_o, b.w_p_v_m, b.w_p_u, "+/-##wait_p_btn", "<##wait_p_hide", "##wait_p_op",
             "##wait_p_val", "##wait_p_u");
  else if (b.w_p_s == 1)
    number(r, "##wait_p_val_in", b.w_p_v, 88);
}

void cmd_row(RowContext& r, AlgoBlock& b) {
  // Only types 0 and 1 exist, so any other value is reset to 0.
  if (b.c_t > 1 || b.c_t < 0) {
    b.c_t = 0;
    r.changed = true;
  }
  combo(r, "##cmd_type", b.c_t, L::kCommand, 68 * r.s);
  const std::vector<std::string> items = command_target_items(r.ctx.editor.strategies);
  // The search starts at item 1, so item 0 is shown whenever c_s is "SELF" or names nothing in the
  // list. In that case c_s keeps its old text until the user picks an item.
  int selected = 0;
  for (size_t i = 1; i < items.size() && b.c_s != "SELF"; ++i)
    if (items[i] == b.c_s) {
      selected = static_cast<int>(i);
      break;
    }
  ImGui::SameLine();
  const int picked = user_text_combo(r.s, "##cmd_strat", items[static_cast<size_t>(selected)], items, selected,
                                     148 * r.s, Palette::kWhite);
  if (picked >= 0) {
    b.c_s = items[static_cast<size_t>(picked)];
    r.changed = true;
  }
}

void var_row(RowContext& r, AlgoBlock& b, bool in_barman) {
  const std::vector<std::string> names = named_variables(r.w);
  if (names.empty()) {
    // The block sets no variable yet: it is incomplete, like an operand that names nothing.
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1), "[No variables]");
    const ImVec2 a = ImGui::GetItemRectMin(), z = ImGui::GetItemRectMax();
    outline_red(ImVec2(a.x - 4 * r.s, a.y - 2 * r.s), ImVec2(z.x + 4 * r.s, z.y + 2 * r.s), r.s);
    return;
  }
  // The last match wins. The index stays -1 when c_s names no variable.
  int selected = -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == b.c_s) selected = static_cast<int>(i);
  ImGui::SameLine();
  // The preview is "--" in red when c_s is "--", otherwise the matching name, otherwise empty.
  const int picked = user_text_combo(r.s, "##v_name", b.c_s == "--" ? "--" : selected >= 0 ? names[static_cast<size_t>(selected)] : "",
                                     names, selected, 108 * r.s, b.c_s == "--" ? kDeleted : Palette::kWhite);
  // The combo's rectangle is kept for the outline drawn after the checks below.
  const ImVec2 target_min = ImGui::GetItemRectMin(), target_max = ImGui::GetItemRectMax();
  if (picked >= 0) {
    b.c_s = names[static_cast<size_t>(picked)];
    r.changed = true;
  }
  // c_s is shared with CMD targets, where "SELF" is a valid value. Here it and the empty string
  // are replaced by the first variable.
  if (b.c_s == "SELF" || b.c_s.empty()) {
    b.c_s = names.front();
    r.changed = true;
  }
  // A name not in the list, including "--", is kept but outlined red.
  if (std::find(names.begin(), names.end(), b.c_s) == names.end()) outline_red(target_min, target_max, r.s);
  ImGui::SameLine();
  ImGui::TextUnformatted("=");
  combo(r, "##v_primary_type", b.c_v_pt, L::kValueType, 73 * r.s);
  // Value type 1 is a literal number. Any other type picks a source, which may take a modifier.
  if (b.c_v_pt == 1) {
    number(r, "##v_primary_val", b.c_v_pv, 88);
    return;
  }
  const std::vector<std::string> sources = var_source_items(r.w, in_barman);
  reset_past_end(b.cv_s, sources.size(), r.changed);
  combo(r, "##v_src", b.cv_s, sources, 128 * r.s, budget_warn(b.cv_s, 5, 6, r.w), true);
  if (!b.cv_m) {
    if (small_button(r, "+/-##v_mod_btn", 32, 2)) b.cv_m = r.changed = true;
    return;
  }
  combo(r, "##v_m_op", b.cv_o, L::kVarModifierOp, 38 * r.s);
  combo(r, "##v_m_type", b.cv_mt, L::kValueType, 73 * r.s);
  // The modifier's second operand is a number with a unit for type 1, otherwise another source
  // from the same list.
  if (b.cv_mt == 1) {
    number(r, "##v_m_val", b.cv_v, 68);
    combo(r, "##v_m_u", b.cv_u, L::kUnit, 53 * r.s);
  } else {
    reset_past_end(b.cv_mv, sources.size(), r.changed);
    combo(r, "##v_m_src", b.cv_mv, sources, 128 * r.s, budget_warn(b.cv_mv, 5, 6, r.w), true);
  }
  if (small_button(r, "<##v_m_hide", 24, 4)) {
    b.cv_m = false;
    r.changed = true;
  }
}

// The delete button of a row: shown over the row's first line; confirming erases the block in
// this strategy only (by instance id and path) on its next canvas frame.
void delete_button(RowContext& r, float row_top, float left, float right, const BlockPath& path) {
  const float s = r.s;
  const ImRect row(ImVec2(left, row_top), ImVec2(right, row_top + G::kRowHeight * s));
  // The button shows only while the mouse is over the row's first line, no confirm dialog is open,
  // and this window is hovered. Hover still counts while another item is active, so the button
  // stays available during an edit.
  if (!row.Contains(ImGui::GetMousePos()) || ConfirmDialog::instance().is_open() ||
      !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
    return;
  const float side = ImGui::GetFontSize() + 5 * s;
  const ImVec2 at(right - 6 * s - side, row_top + (G::kRowHeight * s - side) * 0.5f);
  // The cursor is saved and restored so the button leaves the layout position where the row left
  // it.
  const ImVec2 backup = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(at);
  const bool clicked = ImGui::InvisibleButton("##del_block", ImVec2(side, side));
  const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 b(at.x + side, at.y + side);
  // Grey while pressed, otherwise red at 40% alpha when hovered and 15% when not.
  const ImVec4 fill = held ? ImVec4(0.275f, 0.298f, 0.325f, 1) : ImVec4(0.93f, 0.30f, 0.37f, hovered ? 0.40f : 0.15f);
  dl->AddRectFilled(at, b, ImGui::GetColorU32(fill), 2 * s);
  dl->AddRect(at, b, ImGui::GetColorU32(ImVec4(0.15f, 0.15f, 0.18f, 1)), 2 * s);
  const ImU32 x_colour = ImGui::GetColorU32(Palette::kDimText);
  const float in = 6 * s;
  dl->AddLine(ImVec2(at.x + in, at.y + in), ImVec2(b.x - in, b.y - in), x_colour, 1.5f * s);
  dl->AddLine(ImVec2(b.x - in, at.y + in), ImVec2(at.x + in, b.y - in), x_colour, 1.5f * s);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::SetCursorScreenPos(backup);
  if (!clicked) return;
  NodeChainEditor& editor = r.ctx.editor;
  const int64_t id = r.w.instance_id;
  ConfirmRequest request;
  request.title = "DELETE LOGIC BLOCK?";
  request.confirm_label = "DELETE";
  // Runs after the dialog is confirmed, possibly frames later. It captures the editor by reference
  // and the id and path by value. Under the worker mutex, it records the delete only if a strategy
  // with this instance id still exists.
  request.on_confirm = [&editor, id, path] {
    std::lock_guard lock(editor.worker_mutex);
    if (find_strategy(editor.strategies, id) >= 0) editor_view_state().pending_delete = {id, path};
  };
  ConfirmDialog::instance().open(request);
}

}  // namespace

// Draws the block with its top `y` below `origin` and returns its scaled block_height, which the
// caller adds to y to place the next block. For an IF, that height is also the span used for the
// drop outline around its children.
float render_block(PanelContext& ctx, AlgoBlock& b, ImDrawList* dl, ImVec2 origin, float y, float width, int depth,
                   bool& changed, bool locked, AlgoWindow& w, const BlockPath& path, bool in_prism, bool in_barman) {
  const float s = ctx.scale;
  RowContext r{ctx, w, changed, s};
  const float top = origin.y + y;
  // Each depth level indents by kIndent. For example, depth 2 starts at (2 * kIndent +
  // kSideMargin) * s from the origin.
  const float x0 = origin.x + (G::kIndent * static_cast<float>(depth) + G::kSideMargin) * s;
  const float row = G::kRowHeight * s;
  const ImVec4 colour = to_vec(block_kind_colour(b.type));
  const ImVec2 handle(x0, top + (row - 16 * s) * 0.5f);
  dl->AddRectFilled(handle, ImVec2(handle.x + 16 * s, handle.y + 16 * s), ImGui::GetColorU32(colour), 2 * s);

  ImGui::SetCursorScreenPos(handle);
  ImGui::InvisibleButton("##block_drag_zone", ImVec2(16 * s, 16 * s));
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Dragging is offered only when the block is unlocked. The payload carries the instance id, so
  // the canvas can refuse a block dragged from another strategy.
  if (!locked && ImGui::BeginDragDropSource()) {
    set_move_payload(w.instance_id, path);
    ImGui::Text("Move %s", block_kind_name(b.type));
    ImGui::EndDragDropSource();
  }
  const float name_x = handle.x + 24 * s;
  const char* name = block_kind_name(b.type);
  dl->AddText(ImVec2(name_x, top + (row - ImGui::GetTextLineHeight()) * 0.5f), ImGui::GetColorU32(kNameGrey), name);
  // Uses the same cursor trick as label: the gap after the name is 12 scaled pixels once SameLine
  // adds ItemSpacing.x.
  place(name_x + ImGui::CalcTextSize(name).x + 12 * s - ImGui::GetStyle().ItemSpacing.x, top, s);
  ImGui::Dummy(ImVec2(0, 0));

  // BeginDisabled blocks input only. The out-of-range resets in the row writers still run, and can
  // still set `changed`, while the block is locked.
  ImGui::BeginDisabled(locked);
  switch (b.type) {
    case kBlockIf: if_row(r, b, in_barman); break;
    case kBlockSignal: signal_rows(r, b, name_x, top, in_prism, in_barman); break;
    case kBlockWait: wait_row(r, b, in_prism); break;
    case kBlockCmd: cmd_row(r, b); break;
    case kBlockVar: var_row(r, b, in_barman); break;
    default: break;
  }
  ImGui::EndDisabled();

  const float handle_mid_x = handle.x + 8 * s;
  float height = block_height(b) * s;
  // A signal's connector runs from its handle down to the middle of its third row (2.5 row
  // heights).
  if (b.type == kBlockSignal)
    dl->AddLine(ImVec2(handle_mid_x, handle.y + 16 * s), ImVec2(handle_mid_x, top + 2.5f * row),
                ImGui::GetColorU32(colour), 2 * s);
  if (b.type == kBlockIf) {
    // Children see in_prism or in_barman when this IF or any enclosing IF has left operand 4 or 5
    // respectively.
    const bool prism = in_prism || b.p1 == 4, barman = in_barman || b.p1 == 5;
    float child_y = y + row;
    float last_mid = top + row * 0.5f;
    // Children start one row below this block. last_mid ends at the middle of the last child's
    // first row, where the connector's elbow meets it.
    for (size_t i = 0; i < b.children.size(); ++i) {
      BlockPath child_path = path;
      child_path.push_back(static_cast<int32_t>(i));
      // Every row reuses ids such as "##p1", so each child needs its own ID scope.
      ImGui::PushID(static_cast<int>(i));
      last_mid = origin.y + child_y + row * 0.5f;
      child_y += render_block(ctx, b.children[i], dl, origin, child_y, width, depth + 1, changed, locked, w, child_path,
                              prism, barman);
      ImGui::PopID();
    }
    const ImU32 c = ImGui::GetColorU32(colour);
    if (!b.children.empty()) {
      dl->AddLine(ImVec2(handle_mid_x, handle.y + 16 * s), ImVec2(handle_mid_x, last_mid), c, 2 * s);
      dl->AddLine(ImVec2(handle_mid_x, last_mid), ImVec2(x0 + G::kIndent * s, last_mid), c, 2 * s);
    }
    // While a block is dragged over this IF (and no inner IF), outline it.
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    // Spans from the handle to the right margin over the block's full height, including the
    // children, with a 2-pixel margin.
    const ImRect box(ImVec2(x0 - 2 * s, top - 2 * s), ImVec2(origin.x + width - G::kSideMargin * s + 2 * s, top + height + 2 * s));
    if (payload && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
        box.Contains(ImGui::GetMousePos())) {
      // Only the innermost IF under the mouse is outlined. A child IF whose span contains the
      // mouse's y stops this outline and draws its own.
      bool inner = false;
      float cy = top + row;
      for (const AlgoBlock& child : b.children) {
        const float h = block_height(child) * s;
        if (child.type == kBlockIf && ImGui::GetMousePos().y >= cy && ImGui::GetMousePos().y <= cy + h) inner = true;
        cy += h;
      }
      if (!inner) dl->AddRect(box.Min, box.Max, IM_COL32(255, 255, 255, 120), 4 * s);
    }
  }
  if (!locked)
    delete_button(r, top, origin.x + G::kSideMargin * s, origin.x + width - G::kSideMargin * s, path);
  return height;
}

// ---- Combos and inputs ----

bool operand_combo(float scale, const char* id, int32_t* value, const std::vector<std::string>& items, float width,
                   bool invalid, bool colored, const float* plain_colour) {
  // colored_combo takes C strings. These point into `items`, which outlives the call.
  std::vector<const char*> texts;
  texts.reserve(items.size());
  for (const std::string& t : items) texts.push_back(t.c_str());
  // The pick is written through only when one is made. An out-of-range index therefore stays until
  // the user chooses.
  int current = *value;
  const ComboEntryStyle style = [&items](int index, const char* const*, int, bool col, const float* plain) {
    const OperandStyle o = operand_item_style(index, items, col, plain);
    return ComboEntry{o.text, ImVec4(o.colour[0], o.colour[1], o.colour[2], o.colour[3])};
  };
  // An index outside the list (a damaged or stale operand) shows "--" and the red outline.
  const bool outside = current < 0 || current >= static_cast<int>(items.size());
  const bool picked = colored_combo(nullptr, scale, id, &current, texts.data(), static_cast<int>(texts.size()), width,
                                    (invalid || outside ? kComboInvalid : kComboPlain) | (colored ? kComboColored : kComboPlain),
                                    plain_colour, style);
  if (picked) *value = current;
  return picked;
}

// A combo with an empty label whose preview is drawn by hand in preview_colour. The preview is
// clipped 18 scaled pixels short of the right edge, where a hand-drawn arrow goes. Returns the
// picked index, or -1 when nothing was picked this frame.
int user_text_combo(float scale, const char* id, const std::string& preview, const std::vector<std::string>& items,
                    int selected, float width, const ImVec4& preview_colour) {
  ImGui::SetNextItemWidth(width);
  push_frame_style(scale, 8.0f, 2.5f, 2.0f, 8.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool open = ImGui::BeginCombo(id, "", ImGuiComboFlags_NoArrowButton);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(at, ImVec2(at.x + width - 18 * scale, at.y + ImGui::GetFrameHeight()), true);
  dl->AddText(ImVec2(at.x + pad.x, at.y + pad.y), ImGui::GetColorU32(preview_colour), preview.c_str());
  dl->PopClipRect();
  int picked = -1;
  if (open) {
    // Each entry is an id-only Selectable with the text drawn beside it. This way a "##" inside
    // user text cannot change the text shown or the widget id.
    for (size_t i = 0; i < items.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      const bool is_selected = static_cast<int>(i) == selected;
      if (ImGui::Selectable("##item", is_selected)) picked = static_cast<int>(i);
      ImGui::SameLine(0, 0);
      ImGui::SetCursorPosX(ImGui::GetStyle().WindowPadding.x);
      ImGui::TextUnformatted(items[i].c_str());
      if (is_selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  // The frame style is popped before the arrow is drawn 10 scaled pixels from the right edge,
  // centred on the frame height.
  pop_frame_style();
  const float cx = at.x + width - 10 * scale, cy = at.y + ImGui::GetFrameHeight() * 0.5f;
  dl->AddTriangleFilled(ImVec2(cx - 3 * scale, cy - 1.5f * scale), ImVec2(cx + 3 * scale, cy - 1.5f * scale),
                        ImVec2(cx, cy + 1.5f * scale), ImGui::GetColorU32(Palette::kText));
  return picked;
}

bool finite_number_input(const char* id, double* value, float width) {
  // A copy is edited, so a non-finite result never reaches *value. Returns true only when a finite
  // edit was stored.
  double edited = *value;
  if (!input_number(id, &edited, width)) return false;
  if (!std::isfinite(edited)) return false;  // 1e999 or nan: the last finite value stays
  *value = edited;
  return true;
}
