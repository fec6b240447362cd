#pragma once
// The shared look of the pages: one dark palette, panel header strips, framed inputs and combos,
// thin scrollbars, styled tables and flat secondary buttons. UI thread only; every size given in
// units is multiplied by the scale passed in (the UI scale).
#include <functional>
#include <string>

#include <imgui.h>

namespace Palette {
inline constexpr ImVec4 kPanelBackground{0.086f, 0.094f, 0.114f, 1.0f};
inline constexpr ImVec4 kTableHeader{0.118f, 0.133f, 0.153f, 1.0f};
inline constexpr ImVec4 kFrame{0.141f, 0.157f, 0.176f, 1.0f};
inline constexpr ImVec4 kFrameHover{0.275f, 0.298f, 0.325f, 1.0f};
inline constexpr ImVec4 kBorder{0.15f, 0.15f, 0.18f, 1.0f};
inline constexpr ImVec4 kHeader{0.2f, 0.22f, 0.25f, 1.0f};
inline constexpr ImVec4 kText{0.8f, 0.8f, 0.8f, 1.0f};
inline constexpr ImVec4 kDimText{0.667f, 0.667f, 0.667f, 1.0f};
inline constexpr ImVec4 kHintText{0.45f, 0.45f, 0.45f, 1.0f};
inline constexpr ImVec4 kGreen{0.07f, 0.72f, 0.53f, 1.0f};
inline constexpr ImVec4 kRed{0.93f, 0.30f, 0.37f, 1.0f};
inline constexpr ImVec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr ImVec4 kDarkRow{0.106f, 0.114f, 0.137f, 1.0f};
inline constexpr ImVec4 kOrange{0.91f, 0.63f, 0.13f, 1.0f};
}  // namespace Palette

// Button colours and dim text: 4 colours; undo with pop_flat_button_style.
void push_flat_button_style();
void pop_flat_button_style();

// Panel and child backgrounds, no border, no window padding: 2 colours and 2 style values.
void push_panel_style();
void pop_panel_style();

// Framed inputs and combos: 11 colours and 4 style values; undo with pop_frame_style.
void push_frame_style(float scale, float pad_x, float pad_y, float rounding, float popup_pad_x);
void pop_frame_style();

// A scrollbar 4 units thinner than the current one: 2 style values and 2 colours.
void push_scrollbar_style(float scale);
void pop_scrollbar_style();

// Begins a table with a fixed header look and row colour. When it returns false the pushes are
// already undone; otherwise call end_styled_table after the rows.
bool begin_styled_table(const char* id, int columns, int flags, ImVec2 outer_size = ImVec2(0, 0));
void end_styled_table();
void styled_table_next_row(bool enabled, bool dark, bool highlighted, float min_row_height);

// Begins the 36-unit header strip child region with the title in white at (20, 12 + title_dy).
// With right_reserve > 0 the cursor is left at (strip width - right_reserve, 6) for the caller's
// header buttons. The caller ends the child region (and draws a separator under it).
void draw_panel_header(const char* id, const char* title, float scale, float right_reserve = 0,
                       float title_dy = 0);

// Keeps the current window's top-left corner at or right/below viewport + (min + 2 * margin).
void clamp_window_min_pos(float min_x, float min_y, float margin);

// Hint text right-aligned inside the last item's rectangle; takes no input.
void draw_item_hint(const char* text, float scale);

// Cursor x := (width - text width) / 2, then the text in the colour.
void draw_centered_text(float width, const char* text, const ImVec4& colour);

// Shows the hand cursor while the last item is hovered.
void hand_cursor_on_hover();

// A selectable over the whole current table row, under its cells: call it in column 0 before that
// cell's content, which follows on the same line. The hand cursor shows while it is hovered, and
// `selected` draws it in the header colour. True on a click.
bool table_row_selectable(const char* id, bool selected, float height = 0);

// A full-width bar, 4 units high, that the user drags to resize the panes above and below it.
// Returns the mouse's vertical movement while it is held (0 otherwise).
float splitter_bar(const char* id, float scale);

// A number field without step buttons ("%.15g"); a changed value is rounded to 8 decimals.
// With width > 0 it stays on the current line with that width. True when the user changed it.
bool input_number(const char* label, double* value, float width = 0);
double round_to_8_decimals(double value);

// One entry of a combo as it is drawn: its text and colour (alpha 0 = the default text colour).
struct ComboEntry {
  std::string text;
  ImVec4 colour{1, 1, 1, 1};
};
using ComboEntryStyle =
    std::function<ComboEntry(int index, const char* const* items, int count, bool colored, const float* plain_colour)>;

// The plain getter: "--" in white outside the list, else the item in plain_colour (white when none).
ComboEntry plain_entry_style(int index, const char* const* items, int count, bool colored, const float* plain_colour);

// How a colored_combo looks; combine with |.
enum ComboFlags : unsigned {
  kComboPlain = 0,
  kComboInvalid = 1u << 0,  // red outline
  kComboColored = 1u << 1,  // entries in their own colours; 8-unit padding
  kComboWide = 1u << 2,     // 8-unit padding without colours
};
constexpr ComboFlags operator|(ComboFlags a, ComboFlags b) {
  return static_cast<ComboFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// A combo box whose entries may each carry a colour; outlined in red when kComboInvalid is given
// (also when the current index is -1 or the list is empty). True when the user picked an entry.
// `style` gives each entry's text and colour; empty means plain_entry_style.
bool colored_combo(ImDrawList* draw_list, float scale, const char* label, int* current, const char* const* items,
                   int count, float width, ComboFlags flags, const float* plain_colour,
                   const ComboEntryStyle& style = {});
