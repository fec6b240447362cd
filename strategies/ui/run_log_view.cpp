/*
 * Draws the run log part of a strategy panel. A header holds the order filter and the Input/Output
 * toggle. The body is stacked from top to bottom: the orders table, a splitter, the selectable
 * text log, a second splitter and the statistics. The orders table and the statistics appear only
 * when the feed has a with_orders callable; the two splitter heights live in the window as l_t_h
 * and l_s_h, so they persist with it. Order data is copied out inside with_orders callbacks, and
 * drawing happens afterwards from those copies.
 */
#include "shell/format.h"
#include "shell/ui/ui_kit.h"
#include "strategies/node_chain_editor.h"
#include "strategies/run_log_panel_model.h"
#include "strategies/ui/editor_views.h"
#include "strategies/ui/order_table_cells.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

constexpr ImVec4 kSeparator{0.259f, 0.263f, 0.31f, 1.0f};
constexpr ImVec4 kExpandedRow{0.106f, 0.114f, 0.137f, 1.0f};
constexpr ImVec4 kSubRow{0.7f, 0.7f, 0.7f, 1.0f};
constexpr ImVec4 kTitle{0.35f, 0.35f, 0.4f, 1.0f};  // also the "no data" text
constexpr ImVec4 kLabel{0.55f, 0.55f, 0.6f, 1.0f};
constexpr ImVec4 kNeutral{0.82f, 0.82f, 0.82f, 1.0f};
// Positions in editor.icons of the two header toggle buttons.
constexpr int kSlotIn = 8, kSlotOut = 9;

// Stands in for the arrow that ImGuiComboFlags_NoArrowButton removes: a small downward triangle
// 10*scale from the right edge of the last item, so it must be called right after that combo.
void combo_arrow(float scale) {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const float cx = b.x - 10 * scale, cy = (a.y + b.y) * 0.5f;
  ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(cx - 3 * scale, cy - 1.5f * scale),
                                                ImVec2(cx + 3 * scale, cy - 1.5f * scale), ImVec2(cx, cy + 1.5f * scale),
                                                ImGui::GetColorU32(ImVec4(0.8f, 0.8f, 0.8f, 1)));
}

void header(PanelContext& ctx, AlgoWindow& w) {
  const float s = ctx.scale;
  draw_panel_header("##NC_log_header", nullptr, s);
  // Half of what a 24*s-high frame leaves beyond the text line; e.g. at s=1 with a 16-pixel line,
  // pad_y is 4. It is divided by s again when passed on.
  const float pad_y = (24 * s - ImGui::GetTextLineHeight()) * 0.5f;
  push_frame_style(s, 10, pad_y / s, 2, 4);
  // The filters cannot change while the strategy is locked or running.
  ImGui::BeginDisabled(w.locked || w.running);
  ImGui::SetCursorPos(ImVec2(10 * s, 8 * s));
  ImGui::SetNextItemWidth(120 * s);
  // The clamp keeps the index within the four names even if l_f_i holds something else; l_f_i
  // itself changes only when an entry is picked.
  const int filter = std::clamp(w.l_f_i, 0, 3);
  if (ImGui::BeginCombo("##log_filter", kOrderFilterNames[filter], ImGuiComboFlags_NoArrowButton)) {
    for (int i = 0; i < 4; ++i) {
      if (ImGui::Selectable(kOrderFilterNames[i], i == filter)) {
        w.l_f_i = i;
        save_workspace(ctx.editor);
      }
      if (i == filter) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  combo_arrow(s);
  // Filter index 1 adds a second combo whose checkboxes pick other strategies by title, kept in
  // l_f_s.
  if (w.l_f_i == 1) {
    ImGui::SameLine(0, 10 * s);
    ImGui::SetNextItemWidth(140 * s);
    const std::string preview =
        w.l_f_s.empty() ? "SELECT STRATEGIES" : std::to_string(w.l_f_s.size()) + " SELECTED";
    if (ImGui::BeginCombo("##log_strategies_filter", preview.c_str(), ImGuiComboFlags_NoArrowButton)) {
      for (const AlgoWindow& other : ctx.editor.strategies) {
        // Only the other strategies on the same ticker are offered; this strategy itself is left
        // out.
        if (other.ticker != w.ticker || other.instance_id == w.instance_id) continue;
        ImGui::PushID(static_cast<int>(other.instance_id));
        // The set holds titles, not ids, so a box stays ticked only while the other strategy keeps
        // the same title.
        bool ticked = w.l_f_s.count(other.title) > 0;
        if (ImGui::Checkbox("##pick", &ticked)) {
          if (ticked) w.l_f_s.insert(other.title);
          else w.l_f_s.erase(other.title);
          save_workspace(ctx.editor);
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(other.title.c_str());
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    combo_arrow(s);
  }
  ImGui::EndDisabled();
  pop_frame_style();
  // Filter index 3 turns the input view off and saves once; the Input button is then not drawn at
  // all, so only the output can be shown.
  if (w.l_f_i == 3 && w.s_i_o) {
    w.s_i_o = false;
    save_workspace(ctx.editor);
  }
  const float width = ImGui::GetWindowWidth();
  // The buttons are laid out right to left: the first sits 32*s from the right edge, and each next
  // one 28*s further left (24 for the button, 4 for the gap). E.g. width 400 at s=1 puts Output at
  // x 368 and Input at x 340.
  float x = width - 8 * s - 24 * s;
  // A selected button gets the lighter background and a white icon; a click stores `value` into
  // s_i_o and saves.
  auto io_button = [&](const char* id, int slot, bool selected, bool value, const char* tip) {
    ImGui::SetCursorPos(ImVec2(x, 6 * s));
    ImGui::PushStyleColor(ImGuiCol_Button, selected ? ImVec4(0.275f, 0.298f, 0.325f, 1) : ImVec4(0.141f, 0.157f, 0.176f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.275f, 0.298f, 0.325f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.275f, 0.298f, 0.325f, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2 * s);
    const ImVec4 tint = selected ? Palette::kWhite : ImVec4(150 / 255.0f, 150 / 255.0f, 150 / 255.0f, 1);
    if (icon_button(id, ctx.editor.icons[static_cast<size_t>(slot)], ImVec2(24 * s, 24 * s), tint)) {
      w.s_i_o = value;
      save_workspace(ctx.editor);
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    if (ImGui::IsItemHovered()) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      tooltip(tip, s);
    }
    x -= 28 * s;
  };
  io_button("##btn_out", kSlotOut, !w.s_i_o, false, "Output");
  if (w.l_f_i != 3) io_button("##btn_in", kSlotIn, w.s_i_o, true, "Input");
  ImGui::EndChild();
}

// Shows "..." when obl has no entry for the order or the chosen value is NaN; `level` picks
// .level, otherwise .base.
const char* level_text(const AlgoWindow& w, int64_t id, bool level) {
  auto it = w.obl.find(id);
  if (it == w.obl.end()) return "...";
  const double v = level ? it->second.level : it->second.base;
  return std::isnan(v) ? "..." : format_price(v);
}

void orders_table(PanelContext& ctx, AlgoWindow& w, float scale) {
  std::vector<Order> rows;
  std::vector<Order> closing;  // the closing order of each expanded row, order_id 0 = none
  ctx.feed.with_orders([&](const std::vector<Order>& orders) {
    rows = orders_for_table(orders, w);
    closing.resize(rows.size());
    // A closing order is looked up only for rows that are both handled and expanded; every other
    // slot keeps its default value.
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].handled && w.expanded_orders.count(rows[i].order_id))
        if (const Order* c = closing_order(orders, rows[i].order_id)) closing[i] = *c;
  });
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8 * scale, 2 * scale));
  const int flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollY | ImGuiTableFlags_PadOuterX;
  // The table is 8*s shorter than its part, and at least 1 pixel high.
  if (!begin_styled_table("##run_log_orders", 7, flags, ImVec2(-1, std::max(1.0f, w.l_t_h - 8 * scale)))) {
    // The cell padding pushed above has to be popped on this early return too.
    ImGui::PopStyleVar();
    return;
  }
  // Freezes the header row so it stays in view while the rows scroll.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("Time", ImGuiTableColumnFlags_WidthFixed, 70 * scale);
  ImGui::TableSetupColumn("Side", ImGuiTableColumnFlags_WidthFixed, 50 * scale);
  ImGui::TableSetupColumn("Price", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("Amount", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("BASE", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("LEVEL", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("Done", ImGuiTableColumnFlags_WidthFixed, 35 * scale);
  ImGui::TableHeadersRow();
  // A 3*s spacer row between the headers and the first order.
  ImGui::TableNextRow(0, 3 * scale);
  ImGuiListClipper clipper;
  // Only the rows in view are drawn; each is counted at 18*s.
  clipper.Begin(static_cast<int>(rows.size()), 18 * scale);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const Order& o = rows[static_cast<size_t>(i)];
      ImGui::PushID(static_cast<int>(o.order_id));
      ImGui::TableNextRow(0, 18 * scale);
      ImGui::TableSetColumnIndex(0);
      const bool expanded = w.expanded_orders.count(o.order_id) > 0;
      // Only handled orders can be expanded: the full-row selectable toggles the order id in
      // expanded_orders.
      if (o.handled) {
        if (table_row_selectable("##select_row", expanded, 18 * scale)) {
          if (expanded) w.expanded_orders.erase(o.order_id);
          else w.expanded_orders.insert(o.order_id);
        }
        // The expanded tint is left off while the row is hovered, so the hover highlight shows.
        if (expanded && !ImGui::IsItemHovered())
          ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(kExpandedRow));
      }
      time_cell(o.time, scale);
      order_side_price_amount_cells(o, 1);
      ImGui::TableSetColumnIndex(4);
      ImGui::TextUnformatted(level_text(w, o.order_id, false));
      ImGui::TableSetColumnIndex(5);
      ImGui::TextUnformatted(level_text(w, o.order_id, true));
      ImGui::TableSetColumnIndex(6);
      if (o.handled) ImGui::TextColored(Palette::kGreen, "\xE2\x9C\x93");
      const Order& c = closing[static_cast<size_t>(i)];
      // The closing order is drawn as an extra dimmed row under its order.
      if (expanded && c.order_id != 0) {
        ImGui::TableNextRow(0, 18 * scale);
        ImGui::TableSetColumnIndex(0);
        ImGui::PushStyleColor(ImGuiCol_Text, kSubRow);
        ImGui::TextUnformatted("\xE2\x86\x92 ");
        ImGui::SameLine(0, 0);
        time_cell(c.time, scale);
        order_side_price_amount_cells(c, 1);
        ImGui::PopStyleColor();
      }
      ImGui::PopID();
    }
  }
  end_styled_table();
  ImGui::PopStyleVar();
}

// Hit-testing and drawing share one geometry: line i has its top at first_top + i*p, and its text
// starts at text_left, with both already shifted by the scroll.
void log_text(AlgoWindow& w, float height, float scale) {
  push_scrollbar_style(scale);
  ImGui::BeginChild("##run_log_text_scroll", ImVec2(-1, std::max(1.0f, height)));
  const int n = static_cast<int>(w.run_log.size());
  const float h = ImGui::GetTextLineHeight();
  const float p = h + ImGui::GetStyle().ItemSpacing.y;
  // A kLogSquare span is drawn as a filled square of this size and advances the pen by square +
  // 2*scale; column_at and column_x get that same advance, so clicks and highlights line up with
  // the drawing.
  const float square = 0.65f * ImGui::GetFontSize();
  const ImVec2 win = ImGui::GetWindowPos();
  const float scroll = ImGui::GetScrollY();
  const float text_left = win.x + 10 * scale - ImGui::GetScrollX();
  const float first_top = win.y + 8 * scale - scroll;
  const TextWidth width = [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size(), false).x; };

  // The invisible button spans every line plus the trailing gap and the 8*s top margin: it gives
  // the child its scroll height and catches the mouse presses for selection.
  ImGui::InvisibleButton("##log_interact",
                         ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), std::max(1.0f, n * p + (p - h) + 8 * scale)));
  auto position_under_mouse = [&]() -> TextPos {
    const ImVec2 m = ImGui::GetMousePos();
    int line = static_cast<int>((m.y - first_top) / p);
    // The line is clamped to 0..n-1; with an empty log the min gives -1 and the max brings it back
    // to 0, and the n == 0 check below then returns column 0.
    line = std::max(0, std::min(line, n - 1));
    if (n == 0 || m.x < text_left) return {line, 0};
    const DrawnLine d = drawn_line(w.run_log[static_cast<size_t>(line)]);
    return {line, static_cast<int>(column_at(d, m.x - text_left, width, square + 2 * scale))};
  };
  // A press puts the anchor and the end on the same spot; a drag moves only the end.
  if (ImGui::IsItemActivated()) {
    const TextPos at = position_under_mouse();
    w.log_sel_anchor_line = w.log_sel_end_line = at.line;
    w.log_sel_anchor_col = w.log_sel_end_col = at.col;
    w.log_selecting = true;
  } else if (ImGui::IsItemActive() && w.log_selecting && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 1.0f)) {
    const TextPos at = position_under_mouse();
    w.log_sel_end_line = at.line;
    w.log_sel_end_col = at.col;
  }
  // The release is checked whether or not the mouse is over the log, so letting go anywhere ends
  // the selection.
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) w.log_selecting = false;

  Selection sel;
  const bool has_sel = window_selection(w, sel);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const int first = std::max(0, static_cast<int>(scroll / p));
  const int last = std::min(n - 1, static_cast<int>((scroll + ImGui::GetWindowHeight()) / p) + 1);
  for (int i = first; i <= last; ++i) {
    const LogLine& line = w.run_log[static_cast<size_t>(i)];
    const float y = first_top + static_cast<float>(i) * p;
    if (has_sel && i >= sel.start.line && i <= sel.end.line) {
      const DrawnLine d = drawn_line(line);
      const size_t len = d.text.size();
      // Columns are clamped to the line's length; lines strictly inside the selection are
      // highlighted in full.
      const size_t from = i == sel.start.line ? std::min(static_cast<size_t>(sel.start.col), len) : 0;
      const size_t to = i == sel.end.line ? std::min(static_cast<size_t>(sel.end.col), len) : len;
      const float x0 = text_left + column_x(d, from, width, square + 2 * scale);
      float x1 = text_left + column_x(d, to, width, square + 2 * scale);
      // A line selected to its end while the selection continues below is highlighted out to the
      // window's right edge.
      if (i < sel.end.line && to == len) x1 = win.x + ImGui::GetWindowWidth();
      dl->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + h), ImGui::GetColorU32(ImGuiCol_TextSelectedBg));
    }
    float pen = text_left;
    for (const LogSpan& span : line.spans) {
      if (span.text.empty()) continue;
      const ImU32 colour = ImGui::GetColorU32(ImVec4(span.colour[0], span.colour[1], span.colour[2], span.colour[3]));
      // Square spans are drawn as rectangles, never as text.
      if (span.text == kLogSquare) {
        const float top = y + (h - square) * 0.5f;
        dl->AddRectFilled(ImVec2(pen, top), ImVec2(pen + square, top + square), colour);
        pen += square + 2 * scale;
        continue;
      }
      dl->AddText(ImVec2(pen, y), colour, span.text.c_str(), span.text.c_str() + span.text.size());
      pen += width(span.text);
    }
  }
  ImGui::EndChild();
  pop_scrollbar_style();

  // Ctrl+C is the log's only while the panel body has the focus, or the mouse when no text field
  // is being edited: a title or variable name being edited copies its own text.
  const bool ours = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) ||
                    (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && !ImGui::GetIO().WantTextInput);
  // A held Ctrl+C copies once per press, since key repeat is off.
  if (has_sel && ours && ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(ImGuiKey_C, false)) {
    std::vector<DrawnLine> lines;
    const int end = std::min(sel.end.line, n - 1);
    // Lines before the selection are pushed as empty, so each line's index in `lines` matches its
    // number in the log; the end is clamped to the last line.
    for (int i = 0; i <= end; ++i)
      lines.push_back(i >= sel.start.line ? drawn_line(w.run_log[static_cast<size_t>(i)]) : DrawnLine{});
    const std::string text = selected_text(lines, sel);
    if (!text.empty()) ImGui::SetClipboardText(text.c_str());
  }
}

// StatTone::kNeutral, and any other value, falls through to kNeutral.
ImVec4 tone_colour(StatTone tone) {
  switch (tone) {
    case StatTone::kGreen: return Palette::kGreen;
    case StatTone::kRed: return Palette::kRed;
    case StatTone::kTitle: return kTitle;
    case StatTone::kNeutral: break;
  }
  return kNeutral;
}

// The stats are computed inside the with_orders callback and drawn afterwards. There are three
// columns, at 12*s, at 38% and at 70% of the window width; a title row comes first, then one row
// per stats_rows entry, each one line lower.
void statistics(PanelContext& ctx, const AlgoWindow& w, float scale) {
  StrategyStats stats;
  ctx.feed.with_orders([&](const std::vector<Order>& orders) { stats = strategy_stats(orders, w); });
  const float W = ImGui::GetWindowWidth();
  const float L = ImGui::GetTextLineHeightWithSpacing();
  const float cols[3] = {12 * scale, 0.38f * W, 0.7f * W};
  auto cell = [&](int col, float y, const std::string& text, const ImVec4& colour) {
    ImGui::SetCursorPos(ImVec2(cols[col], y));
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
  };
  float y = 8 * scale;
  cell(0, y, stats_title(stats), kTitle);
  cell(1, y, "SESSION", kLabel);
  cell(2, y, "ALL TIME", kLabel);
  for (const StatRow& row : stats_rows(stats, w)) {
    y += L;
    cell(0, y, row.label, kLabel);
    cell(1, y, row.session.text, tone_colour(row.session.tone));
    cell(2, y, row.all_time.text, tone_colour(row.all_time.tone));
  }
}

}  // namespace

void time_cell(int64_t ms, float scale) {
  ImGui::TextUnformatted(local_time_text(ms, "%H:%M:%S").c_str());
  if (ImGui::IsItemHovered()) tooltip(local_time_text(ms, "%d.%m.%Y").c_str(), scale);
}

void render_run_log(PanelContext& ctx, AlgoWindow& w, float height) {
  const float s = ctx.scale;
  header(ctx, w);
  ImGui::PushStyleColor(ImGuiCol_Separator, kSeparator);
  ImGui::Separator();
  ImGui::PopStyleColor();
  // The body is the height minus 36*s for the header and 1 pixel for the separator, but never less
  // than 150*s.
  const float body = std::max(150 * s, height - 36 * s - 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("##run_log_top_part", ImVec2(-1, body), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // The whole body is drawn at 0.9 font scale, which is reset before its child ends.
  ImGui::SetWindowFontScale(0.9f);
  // An empty with_orders callable means no orders table and no statistics; the log then starts at
  // the top.
  const bool with_client = static_cast<bool>(ctx.feed.with_orders);
  if (with_client) {
    // l_t_h is kept within [50*s, body - 100*s] on every frame. Because the body is at least
    // 150*s, that range is never empty; e.g. a 150*s body pins it at 50*s.
    w.l_t_h = std::max(w.l_t_h, 50 * s);
    if (w.l_t_h > body - 100 * s) w.l_t_h = body - 100 * s;
    ImGui::BeginChild("##run_log_orders_part", ImVec2(-1, w.l_t_h), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
    orders_table(ctx, w, s);
    ImGui::EndChild();
    ImGui::SetCursorPos(ImVec2(0, w.l_t_h));
    const float dy = splitter_bar("##h_splitter_table", s);
    // The splitter sits at the table's bottom edge, and its drag is clamped to the same range.
    if (dy != 0) w.l_t_h = std::min(std::max(50 * s, w.l_t_h + dy), body - 100 * s);
  }
  const float top_h = with_client ? w.l_t_h : 0.0f;
  // Below the orders: a 4-unit gap, the text, an item spacing, the 4-unit splitter and another
  // item spacing before the statistics, which end with the body.
  const float gaps = 8 * s + 2 * ImGui::GetStyle().ItemSpacing.y;
  ImGui::SetCursorPos(ImVec2(0, top_h + 4 * s));
  // The log gets whatever remains; e.g. body 600, orders 200, statistics 150 and gaps 8 + 2*4
  // leave 234.
  log_text(w, body - top_h - w.l_s_h - gaps, s);
  const float dy = splitter_bar("##h_splitter_log", s);
  // The statistics lie below the splitter, so dragging down (dy > 0) shrinks them; they keep at
  // least 50*s, and the log keeps at least 50*s too.
  if (dy != 0) w.l_s_h = std::min(std::max(50 * s, w.l_s_h - dy), body - top_h - gaps - 50 * s);
  ImGui::BeginChild("##run_log_bottom_empty_part", ImVec2(-1, w.l_s_h), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoScrollbar);
  push_scrollbar_style(s);
  ImGui::BeginChild("##run_log_empty_scroll", ImVec2(-1, -1));
  // Without the orders callable the bottom part stays an empty scroll region.
  if (with_client) statistics(ctx, w, s);
  ImGui::EndChild();
  pop_scrollbar_style();
  ImGui::EndChild();
  ImGui::SetWindowFontScale(1.0f);
  ImGui::EndChild();
  ImGui::PopStyleVar();
}
