/*
 * Shared drawing helpers for the panels: push and pop pairs for recurring ImGui styles, a styled
 * table, panel headers, hints, a splitter, a number field and a combo box with coloured entries.
 * Each push function must be matched by its pop in the same frame, since each pop removes exactly
 * the counts its push added. begin_styled_table undoes its own pushes when the table is not begun.
 * colored_combo builds on push_frame_style and plain_entry_style, and input_number on
 * round_to_8_decimals.
 */
#include "shell/ui/ui_kit.h"

#include <cmath>

#include <imgui_internal.h>

#include "shell/ui_scale.h"

void push_flat_button_style() {
  ImGui::PushStyleColor(ImGuiCol_Button, Palette::kFrame);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Palette::kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, Palette::kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_Text, Palette::kDimText);
}

void pop_flat_button_style() { ImGui::PopStyleColor(4); }

void push_panel_style() {
  ImGui::PushStyleColor(ImGuiCol_WindowBg, Palette::kPanelBackground);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Palette::kPanelBackground);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
}

void pop_panel_style() {
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
}

void push_frame_style(float scale, float pad_x, float pad_y, float rounding, float popup_pad_x) {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Palette::kFrame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Palette::kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, Palette::kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_Border, Palette::kBorder);
  ImGui::PushStyleColor(ImGuiCol_Header, Palette::kHeader);
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, Palette::kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, Palette::kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_Text, Palette::kText);
  ImGui::PushStyleColor(ImGuiCol_Button, Palette::kFrame);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Palette::kFrameHover);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, Palette::kFrameHover);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad_x * scale, pad_y * scale));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, rounding * scale);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  // Popup padding is popup_pad_x wide and a fixed 6 x scale tall; pop_frame_style removes these 4
  // vars and 11 colours.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(popup_pad_x * scale, 6 * scale));
}

void pop_frame_style() {
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor(11);
}

void push_scrollbar_style(float scale) {
  const float current = ImGui::GetStyle().ScrollbarSize;
  // Narrows the scrollbar by 4 x scale, so 14 becomes 10 at scale 1; a size of 4 or less is
  // replaced by 10 x scale.
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, current > 4 ? current - 4 * scale : 10 * scale);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, Palette::kFrame);
}

void pop_scrollbar_style() {
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
}

bool begin_styled_table(const char* id, int columns, int flags, ImVec2 outer_size) {
  ImGui::PushStyleColor(ImGuiCol_TableHeaderBg, Palette::kTableHeader);
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, Palette::kTableHeader);
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, Palette::kTableHeader);
  ImGui::PushStyleColor(ImGuiCol_TableRowBg, Palette::kPanelBackground);
  ImGui::PushStyleColor(ImGuiCol_TableRowBgAlt, Palette::kPanelBackground);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8 * ui_scale, 2 * ui_scale));
  const int all_flags = flags | ImGuiTableFlags_Resizable | ImGuiTableFlags_PadOuterX;
  // When the table is not begun the pushes are undone here, so end_styled_table belongs only after
  // true.
  if (ImGui::BeginTable(id, columns, all_flags, outer_size)) return true;
  ImGui::PopStyleVar(1);
  ImGui::PopStyleColor(5);
  return false;
}

void end_styled_table() {
  ImGui::EndTable();
  ImGui::PopStyleVar(1);
  ImGui::PopStyleColor(5);
}

void styled_table_next_row(bool enabled, bool dark, bool highlighted, float min_row_height) {
  ImGui::TableNextRow(ImGuiTableRowFlags_None, min_row_height);
  // A disabled row gets no background; highlighted wins over dark and also shows the hand cursor.
  if (!enabled) return;
  if (highlighted) {
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(Palette::kFrameHover));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  } else if (dark) {
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(Palette::kDarkRow));
  }
}

void draw_panel_header(const char* id, const char* title, float scale, float right_reserve, float title_dy) {
  // Leaves the 36 x scale header child open for the caller's widgets; the caller closes it with
  // EndChild.
  ImGui::BeginChild(id, ImVec2(0, 36 * scale), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
  if (title && title[0]) {
    ImGui::SetCursorPos(ImVec2(20 * scale, (12 + title_dy) * scale));
    ImGui::TextColored(Palette::kWhite, "%s", title);
  }
  if (right_reserve > 0) ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - right_reserve, 6 * scale));
}

void clamp_window_min_pos(float min_x, float min_y, float margin) {
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  // The floor is the viewport origin plus the minimum plus twice the margin: with origin (0, 0),
  // min_x 38 and margin 5, x stays at 48 or more. It acts on the current window, so it runs
  // between Begin and End.
  const ImVec2 floor(origin.x + min_x + 2 * margin, origin.y + min_y + 2 * margin);
  ImVec2 pos = ImGui::GetWindowPos();
  if (pos.x < floor.x || pos.y < floor.y) {
    pos.x = pos.x < floor.x ? floor.x : pos.x;
    pos.y = pos.y < floor.y ? floor.y : pos.y;
    ImGui::SetWindowPos(pos);
  }
}

void draw_item_hint(const char* text, float scale) {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const ImVec2 size = ImGui::CalcTextSize(text);
  // Right-aligns the text 8 x scale inside the last item and centres it vertically, drawing
  // through the draw list so the layout is unchanged.
  const ImVec2 at(max.x - 8 * scale - size.x, min.y + (max.y - min.y - size.y) * 0.5f);
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(Palette::kHintText), text);
}

void draw_centered_text(float width, const char* text, const ImVec4& colour) {
  ImGui::SetCursorPosX((width - ImGui::CalcTextSize(text).x) * 0.5f);
  ImGui::TextColored(colour, "%s", text);
}

void hand_cursor_on_hover() {
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

bool table_row_selectable(const char* id, bool selected, float height) {
  // Spans all columns and allows overlap, so widgets drawn over the row later stay clickable;
  // SameLine(0, 0) keeps the next content on the row's line.
  const bool clicked = ImGui::Selectable(id, selected, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap,
                                         ImVec2(0, height));
  hand_cursor_on_hover();
  ImGui::SameLine(0, 0);
  return clicked;
}

float splitter_bar(const char* id, float scale) {
  ImGui::PushStyleColor(ImGuiCol_Button, Palette::kFrame);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Palette::kHeader);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, Palette::kHeader);
  ImGui::Button(id, ImVec2(-1, 4 * scale));
  ImGui::PopStyleColor(3);
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
  // Yields this frame's vertical mouse movement while the bar is held, and 0 otherwise, so the
  // caller can add it to a height.
  return ImGui::IsItemActive() ? ImGui::GetIO().MouseDelta.y : 0.0f;
}

double round_to_8_decimals(double value) {
  // Beyond 1e15 a double has no decimals left to round (and the product would overflow).
  if (!std::isfinite(value) || std::fabs(value) >= 1e15) return value;
  // Rounds half away from zero at the eighth decimal: 0.123456789 becomes 12345678.9, then
  // 12345679, then 0.12345679.
  return std::round(value * 1e8) / 1e8;
}

bool input_number(const char* label, double* value, float width) {
  // A positive width puts the field on the line of the previous item.
  if (width > 0) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(width);
  }
  // Rounds only a value the user changed, then reports the change.
  if (!ImGui::InputDouble(label, value, 0.0, 0.0, "%.15g")) return false;
  *value = round_to_8_decimals(*value);
  return true;
}

ComboEntry plain_entry_style(int index, const char* const* items, int count, bool /*colored*/,
                             const float* plain_colour) {
  // An index outside 0 to count - 1, a null table or a null item shows "--" in white, as for
  // current = -1.
  if (index < 0 || index >= count || !items || !items[index]) return {"--", Palette::kWhite};
  ComboEntry e{items[index], Palette::kWhite};
  // plain_colour is read as three floats; alpha is always 1.
  if (plain_colour) e.colour = ImVec4(plain_colour[0], plain_colour[1], plain_colour[2], 1.0f);
  return e;
}

bool colored_combo(ImDrawList* draw_list, float scale, const char* label, int* current, const char* const* items,
                   int count, float width, ComboFlags flags, const float* plain_colour,
                   const ComboEntryStyle& style) {
  const bool invalid = flags & kComboInvalid;
  const bool colored = flags & kComboColored;
  const bool wide = flags & kComboWide;
  auto entry = [&](int i) {
    return style ? style(i, items, count, colored, plain_colour) : plain_entry_style(i, items, count, colored, plain_colour);
  };
  ImGui::SetNextItemWidth(width);
  // Coloured or wide combos get 8 units of horizontal padding, others 4, before push_frame_style
  // scales them.
  const float pad_x = (colored || wide) ? 8.0f : 4.0f;
  push_frame_style(scale, pad_x, 2.5f, 2.0f, pad_x);

  const ComboEntry shown = entry(*current);
  // An invalid box gets a red outline and keeps the frame's text colour; with no items the preview
  // is empty.
  const bool show_invalid = *current == -1 || count == 0 || invalid;
  const ImVec2 box_min = ImGui::GetCursorScreenPos();
  const ImRect box(box_min, ImVec2(box_min.x + width, box_min.y + ImGui::GetFrameHeight()));

  const bool tinted = shown.colour.w > 0 && !show_invalid;
  if (tinted) ImGui::PushStyleColor(ImGuiCol_Text, shown.colour);
  const std::string preview = count == 0 ? std::string() : shown.text;
  // The built-in arrow is off; a smaller triangle is drawn over the box after the combo.
  const bool opened = ImGui::BeginCombo(label, preview.c_str(), ImGuiComboFlags_NoArrowButton);
  if (tinted) ImGui::PopStyleColor();

  ImDrawList* dl = draw_list ? draw_list : ImGui::GetWindowDrawList();
  if (show_invalid)
    dl->AddRect(box.Min, box.Max, ImGui::GetColorU32(Palette::kRed), ImGui::GetStyle().FrameRounding, 0, 1.0f);

  bool picked = false;
  if (opened) {
    for (int i = 0; i < count; ++i) {
      const ComboEntry e = entry(i);
      // White entries and zero-alpha entries keep the frame's text colour instead of a pushed one.
      const bool white = e.colour.x == 1 && e.colour.y == 1 && e.colour.z == 1;
      const bool tint = e.colour.w > 0 && !white;
      if (tint) ImGui::PushStyleColor(ImGuiCol_Text, e.colour);
      // The index id keeps entries with equal text apart.
      ImGui::PushID(i);
      const bool selected = i == *current;
      if (ImGui::Selectable(e.text.c_str(), selected)) {
        *current = i;
        picked = true;
      }
      if (selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
      if (tint) ImGui::PopStyleColor();
    }
    ImGui::EndCombo();
  }
  pop_frame_style();

  // A downward triangle 6 x scale wide and 3 x scale tall, centred 10 x scale from the box's right
  // edge.
  const float cx = box.Max.x - 10 * scale;
  const float cy = (box.Min.y + box.Max.y) * 0.5f;
  const float hw = 3 * scale, hh = 1.5f * scale;
  dl->AddTriangleFilled(ImVec2(cx - hw, cy - hh), ImVec2(cx + hw, cy - hh), ImVec2(cx, cy + hh),
                        ImGui::GetColorU32(Palette::kText));
  // True only when a row was clicked, even the row already selected.
  return picked;
}
