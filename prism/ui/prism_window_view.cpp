// The SIGNALS window: header with filters, level and mode buttons, and the active log, newest
// first. Rows come from a copy of the logs taken under their lock; drawing needs no lock.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <imgui.h>

#include "prism/prism_window.h"
#include "shell/app_state.h"
#include "shell/loading_sprite.h"
#include "shell/ui/loading_sprite_view.h"
#include "shell/ui/ui_kit.h"
#include "shell/ui/window_rect.h"
#include "shell/ui_scale.h"

namespace {

constexpr ImVec4 kGreen{0.07f, 0.72f, 0.53f, 1};
constexpr ImVec4 kRed{0.93f, 0.30f, 0.37f, 1};
constexpr ImVec4 kGold{0.91f, 0.63f, 0.13f, 1};
constexpr ImVec4 kBlue{0.29f, 0.56f, 0.85f, 1};
constexpr ImVec4 kGrey{0.745f, 0.745f, 0.745f, 1};
constexpr ImVec4 kNoneGrey{0.7f, 0.7f, 0.7f, 1};
constexpr ImVec4 kCheckRed{0.9f, 0.3f, 0.3f, 1};
constexpr ImVec4 kCellUp{0.047f, 0.498f, 0.361f, 1};
constexpr ImVec4 kCellDown{0.71f, 0.23f, 0.28f, 1};
constexpr ImVec4 kIdleButton{0.141f, 0.157f, 0.176f, 1};
constexpr ImVec4 kActiveButton{0.275f, 0.298f, 0.325f, 1};
constexpr ImVec4 kIdleText{0.6f, 0.6f, 0.6f, 1};
constexpr ImVec4 kDefaultText{0, 0, 0, 0};  // alpha 0: the combo's own text colour

// Colours of the timeframe, direction and status items.
ComboEntry filter_entry(int index, const char* const* items, int count, bool, const float*) {
  if (index < 0 || index >= count) return {"--", kDefaultText};
  const std::string text = items[index];
  ImVec4 colour = kBlue;
  if (text.find("ANY") != std::string::npos)
    colour = kDefaultText;
  else if (text == "LONG" || text == "SUCCESS" || text == "PASS")
    colour = kGreen;
  else if (text == "SHORT" || text == "FAIL")
    colour = kRed;
  return {text, colour};
}

// Item 0, "ANY ASSET", keeps the combo's colour; every asset is gold.
ComboEntry asset_entry(int index, const char* const* items, int count, bool, const float*) {
  if (index < 0 || index >= count) return {"--", kDefaultText};
  return {items[index], index == 0 ? kDefaultText : kGold};
}

// A filter combo with its stored index; an index outside the list shows and becomes "ANY".
template <size_t N>
void index_combo(const char* id, float width, const std::array<const char*, N>& items, int32_t& value, float s) {
  // An out-of-range stored value is shown as item 0, but it is replaced only when the user picks
  // an item.
  int current = value >= 0 && value < static_cast<int32_t>(N) ? value : 0;
  if (colored_combo(nullptr, s, id, &current, items.data(), static_cast<int>(N), width, kComboColored, nullptr, filter_entry))
    value = current;
}

// "ANY ASSET" and the distinct base assets of both logs (and the filter itself, so a filter
// whose entries are gone still shows).
void asset_combo(std::string& filter, const SignalsRows& rows, float s) {
  // The set sorts the assets and drops duplicates; the items below point into its strings, so it
  // must outlive the combo call.
  std::set<std::string> assets;
  for (const auto& e : rows.prism) assets.insert(e->base);
  for (const auto& e : rows.barman) assets.insert(e->base);
  if (!filter.empty()) assets.insert(filter);
  std::vector<const char*> items{"ANY ASSET"};
  int current = 0;
  for (const std::string& a : assets) {
    // Example: filter "BTC" with assets {BTC, ETH} gives the items [ANY ASSET, BTC, ETH] and
    // current 1.
    if (a == filter) current = static_cast<int>(items.size());
    items.push_back(a.c_str());
  }
  // The chosen text is copied into the filter while the set still holds the string it points to;
  // item 0 clears the filter.
  if (colored_combo(nullptr, s, "##filter_asset", &current, items.data(), static_cast<int>(items.size()), 100 * s,
                    kComboColored, nullptr, asset_entry))
    filter = current == 0 ? std::string() : std::string(items[static_cast<size_t>(current)]);
}

bool toggle_button(const char* label, bool active, ImVec2 size) {
  ImGui::PushStyleColor(ImGuiCol_Button, active ? kActiveButton : kIdleButton);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kActiveButton);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, kActiveButton);
  ImGui::PushStyleColor(ImGuiCol_Text, active ? Palette::kWhite : kIdleText);
  const bool pressed = ImGui::Button(label, size);
  ImGui::PopStyleColor(4);
  hand_cursor_on_hover();
  return pressed;
}

void draw_header(AppState& state, const SignalsRows& rows, float s) {
  draw_panel_header("##prism_header", "SIGNALS", s, 0, 0.8f);
  // The mode has already been narrowed to PRISM or BARMAN, so every other value here means BARMAN.
  const bool prism = state.signals_mode == kSignalsModePrism;
  ImGui::SetCursorPos(ImVec2(60 * s + ImGui::CalcTextSize("SIGNALS").x, 8 * s));
  asset_combo(prism ? state.prism_asset_filter : state.barman_asset_filter, rows, s);
  ImGui::SameLine(0, 8 * s);
  index_combo("##filter_tf", 84 * s, kTimeframeFilterItems, prism ? state.prism_tf_filter : state.barman_tf_filter, s);
  ImGui::SameLine(0, 8 * s);
  index_combo("##filter_dir", 84 * s, kDirectionFilterItems, prism ? state.prism_dir_filter : state.barman_dir_filter, s);
  if (prism) {
    ImGui::SameLine(0, 8 * s);
    index_combo("##filter_stat", 105 * s, kStatusFilterItems, state.prism_status_filter, s);
  }

  // Button strip width: two 70-pixel mode buttons and a 4-pixel gap, plus in PRISM three 40-pixel
  // level buttons, two 4-pixel gaps and 12 before the mode buttons; at scale 1 that is 144 or 284.
  float w = 2 * 70 * s + 4 * s;
  if (prism) w += 3 * 40 * s + 2 * 4 * s + 12 * s;
  // Right-aligned, but never over the filters (a narrow window would hide the buttons under
  // the combos): then they follow the filters and the window clips them.
  ImGui::SameLine(0, 0);
  const float filters_end = ImGui::GetCursorPosX() + 12 * s;
  // Takes whichever x is larger, the right-aligned one or the end of the filters.
  ImGui::SetCursorPos(ImVec2(std::max(ImGui::GetWindowWidth() - w - 10 * s, filters_end), 8 * s));
  if (prism) {
    static constexpr const char* kLevels[] = {"INF", "DBG", "TRC"};
    for (int level = 0; level < 3; ++level) {
      if (level > 0) ImGui::SameLine(0, 4 * s);
      // The loop index is the level itself: 0 INF, 1 DBG, 2 TRC, matching the kLogLevel constants.
      if (toggle_button(kLevels[level], state.signals_log_level == level, ImVec2(40 * s, 24 * s)))
        state.signals_log_level = level;
    }
    ImGui::SameLine(0, 12 * s);
  }
  if (toggle_button("PRISM", prism, ImVec2(70 * s, 24 * s))) state.signals_mode = kSignalsModePrism;
  ImGui::SameLine(0, 4 * s);
  if (toggle_button("BARMAN", !prism, ImVec2(70 * s, 24 * s))) state.signals_mode = kSignalsModeBarman;
  ImGui::EndChild();
  ImGui::Separator();
}

// A plain SameLine adds item spacing between columns; the tight form joins tails such as the
// detail and check directly to the text before them.
void text_part(const ImVec4& colour, const std::string& text, bool same_line_tight = false) {
  if (same_line_tight)
    ImGui::SameLine(0, 0);
  else
    ImGui::SameLine();
  ImGui::TextColored(colour, "%s", text.c_str());
}

void draw_prism_line(const PrismLogEntry& entry, int level) {
  const PrismLineText line = prism_line_text(entry, level);
  ImGui::TextColored(kGrey, "%s", line.time.c_str());
  text_part(kGold, line.asset);
  text_part(kBlue, line.timeframe);
  const int dir = entry.signal.direction;
  // Direction 1 is green, -1 red, and anything else grey.
  text_part(dir == 1 ? kGreen : dir == -1 ? kRed : kNoneGrey, line.direction);
  text_part(entry.signal.passed ? kGreen : kRed, line.status);
  if (!line.detail.empty()) text_part(kGrey, line.detail, true);
  if (!line.check.empty()) text_part(kCheckRed, line.check, true);
}

void draw_barman_line(const BarmanLogEntry& entry, float s) {
  const BarmanLineText line = barman_line_text(entry);
  ImGui::TextColored(kGrey, "%s", line.time.c_str());
  text_part(kGold, line.asset);
  text_part(kBlue, line.timeframe);
  text_part(entry.event.direction == 1 ? kGreen : kRed, line.direction);
  text_part(kGrey, "  ", true);
  // Cells are square, 0.65 of the font size, and centred vertically in the text line.
  const float cell = 0.65f * ImGui::GetFontSize();
  const float line_h = ImGui::GetTextLineHeight();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  bool first = true;
  auto next = [&] {
    // The first cell follows the two spaces without a gap; later items are 2 scaled pixels apart.
    ImGui::SameLine(0, first ? 0 : 2 * s);
    first = false;
  };
  for (size_t i = 0; i < entry.event.colours.size(); ++i) {
    // The "[" goes just before cell bracket_at; if bracket_at is not below the number of cells, no
    // "[" is drawn, but the closing "]" still is.
    if (static_cast<int>(i) == line.bracket_at) {
      next();
      ImGui::TextColored(kGrey, "[");
    }
    next();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float top = at.y + (line_h - cell) * 0.5f;
    dl->AddRectFilled(ImVec2(at.x, top), ImVec2(at.x + cell, top + cell),
                      ImGui::GetColorU32(entry.event.colours[i] == 1 ? kCellUp : kCellDown));
    // The cell is painted by the draw list, so this Dummy reserves its space and moves the layout
    // on.
    ImGui::Dummy(ImVec2(cell, line_h));
  }
  next();
  ImGui::TextColored(kGrey, "]");
  text_part(kGrey, line.suffix, true);
}

// Indices of the rows that pass, newest first.
template <class Entry>
std::vector<const Entry*> visible_rows(const std::vector<std::shared_ptr<const Entry>>& log, const SignalsFilter& f) {
  // The log is walked from its end, so rows come out last-appended first; the pointers stay valid
  // while the copied shared_ptrs in rows_ hold them.
  std::vector<const Entry*> out;
  out.reserve(log.size());
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (passes(**it, f)) out.push_back(it->get());
  return out;
}

template <class Entry, class DrawLine>
void draw_rows(const std::vector<const Entry*>& rows, float s, DrawLine draw_line) {
  // The scale is set before the clipper so it measures the scaled line height; the clipper then
  // calls draw_line only for the rows in view, which needs each row to be one line tall.
  ImGui::SetWindowFontScale(0.95f);
  ImGui::Indent(8 * s);
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()));
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) draw_line(*rows[static_cast<size_t>(i)]);
  ImGui::Unindent(8 * s);
  ImGui::SetWindowFontScale(1.0f);
}

void draw_prism_empty() {
  const float width = ImGui::GetWindowWidth();
  const float line = ImGui::GetTextLineHeight();
  ImGui::SetCursorPosY(0.4f * (ImGui::GetWindowHeight() - line));
  draw_centered_text(width, "ENGINE ACTIVE. Synchronization complete.", ImVec4(0.4f, 0.8f, 0.4f, 1));
  ImGui::SetCursorPosY(0.4f * (ImGui::GetWindowHeight() - line) + 1.5f * line);
  draw_centered_text(width, "Watching live market for new setups...", ImVec4(0.6f, 0.6f, 0.6f, 1));
}

void draw_barman_empty(const PrismWindow& window, float s) {
  const float width = ImGui::GetWindowWidth();
  const float line = ImGui::GetTextLineHeight();
  // 46 scaled pixels are kept free for the loading sprite that is drawn below the text.
  const float y = 0.4f * (ImGui::GetWindowHeight() - line - 46 * s);
  ImGui::SetCursorPosY(y);
  draw_centered_text(width, "BARMAN ENGINE ACTIVE", kGreen);
  // Without a texture, or when the sprite frame is negative, only the text is shown.
  if (window.loading_texture == 0 || loading_sprite_frame(0, window.loading_width) < 0) return;
  ImGui::SetCursorPos(ImVec2((width - 34 * s) * 0.5f, y + line + 12 * s));
  draw_loading_sprite(window.loading_texture, window.loading_width, s);
}

}  // namespace

void PrismWindow::render(AppState& state) {
  take_barman_events();
  copy_rows(rows_);  // the only moment the logs' lock is held by this frame

  const float s = ui_scale;
  // 810 wide: the filters and, right of them, the level and mode buttons all fit.
  place_window_on_first_use(state.signals_rect, ImVec2(58 * s, 70 * s), ImVec2(810 * s, 450 * s));
  push_scrollbar_style(s);
  push_panel_style();
  ImGui::Begin("SIGNALS", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  // The mode is narrowed to PRISM or BARMAN before the header and the filter read it.
  if (state.signals_mode != kSignalsModeBarman) state.signals_mode = kSignalsModePrism;
  draw_header(state, rows_, s);

  ImGui::BeginChild("##prism_content", ImVec2(0, 0));
  // Read after the header, so a filter picked this frame already applies to this frame's rows.
  const SignalsFilter filter = signals_filter_of(state, state.signals_mode);
  if (state.signals_mode == kSignalsModePrism) {
    // The empty message shows only when the log itself is empty; a log whose rows are all filtered
    // out draws nothing.
    if (rows_.prism_log_empty)
      draw_prism_empty();
    else
      draw_rows(visible_rows(rows_.prism, filter), s,
                [&](const PrismLogEntry& e) { draw_prism_line(e, state.signals_log_level); });
  } else {
    if (rows_.barman_log_empty)
      draw_barman_empty(*this, s);
    else
      draw_rows(visible_rows(rows_.barman, filter), s, [&](const BarmanLogEntry& e) { draw_barman_line(e, s); });
  }
  ImGui::EndChild();

  keep_window_rect(state.signals_rect, s);
  ImGui::End();
  pop_panel_style();
  pop_scrollbar_style();
}
